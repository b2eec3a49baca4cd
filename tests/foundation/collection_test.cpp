/*
 * Checks the reference-counting collection and its sorted variant through their public calls,
 * using strings where content matters and a logging object where the order of calls matters. An
 * add takes one reference for the slot it fills and a removal gives it back, so an element created
 * with new and added once is destroyed when it leaves. The sorted variant places elements by
 * comparison while its sorted state holds; once that state is cleared it appends and searches
 * linearly until it is sorted again.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/ZRCollection.h"
#include "foundation/ZRSortedCollection.h"
#include "foundation/ZRString.h"

namespace {

// Lists the contents in index order. The cast is unchecked, so the collection may hold only
// ZRString elements.
std::vector<std::string> texts(const ZRCollection& c)
{
    std::vector<std::string> out;
    for (long i = 0; i < c.count(); ++i)
        out.emplace_back(static_cast<const char*>(*static_cast<ZRString*>(c.atPos(i))));
    return out;
}

void addAll(ZRCollection& c, std::initializer_list<const char*> items)
{
    for (const char* t : items)
        ASSERT_TRUE(c.add(new ZRString(t)));
}

// Logs its name and the command's arguments, on commands and on destruction.
struct Recorder : ZRObject {
    Recorder(std::vector<std::string>* log, std::string name) : mLog(log), mName(std::move(name)) {}
    ~Recorder() override { mLog->push_back("~" + mName); }
    void onCommand(long command, long argument) override
    {
        mLog->push_back(mName + ":" + std::to_string(command) + "," + std::to_string(argument));
        // The pointer is cleared before the add, and the new element has none of its own, so a
        // walk that reaches the added element ends instead of growing forever.
        if (mGrow != nullptr) {
            ZRCollection* into = mGrow;
            mGrow = nullptr;
            into->add(new Recorder(mLog, mName + "+"));
        }
    }
    std::vector<std::string>* mLog;
    std::string mName;
    ZRCollection* mGrow = nullptr;
};

} // namespace

TEST(ZRCollectionTest, GrowthAndTheLimit)
{
    ZRCollection c;
    EXPECT_EQ(c.count(), 0);
    EXPECT_EQ(c.getCapacity(), 5);
    ZRObject held;
    held.incReferences();  // stays alive whatever the collection does
    std::vector<long> capacities;
    for (int i = 0; i < 32767; ++i) {
        ASSERT_TRUE(c.add(&held)) << i;
        if (capacities.empty() || capacities.back() != c.getCapacity())
            capacities.push_back(c.getCapacity());
    }
    // A full collection doubles its capacity, starting from 5. Doubling 20480 would give 40960, so
    // the last step is cut to the limit of 32767.
    EXPECT_EQ(capacities, (std::vector<long>{5, 10, 20, 40, 80, 160, 320, 640, 1280, 2560, 5120, 10240,
                                             20480, 32767}));
    // A refused add must not take a reference: the count below is 32767 slots plus the one taken
    // by hand.
    EXPECT_FALSE(c.add(&held));
    EXPECT_EQ(c.count(), 32767);
    EXPECT_EQ(held.getReferences(), 32768);
    // Gives back 32767 references and leaves the one taken by hand, while the capacity stays. It
    // is also needed for cleanup: c is declared before held and so destroyed after it, and its
    // destructor must find no slot still pointing there.
    c.removeAll();
    EXPECT_EQ(held.getReferences(), 1);
    EXPECT_EQ(c.getCapacity(), 32767);

    // The sorted variant does not stop at 32767: the last doubling goes the full way from 20480 to
    // 40960.
    ZRSortedCollection sorted;
    capacities.clear();
    for (int i = 0; i < 40000; ++i) {
        ASSERT_TRUE(sorted.add(&held));
        if (capacities.empty() || capacities.back() != sorted.getCapacity())
            capacities.push_back(sorted.getCapacity());
    }
    EXPECT_EQ(sorted.count(), 40000);
    EXPECT_EQ(capacities, (std::vector<long>{5, 10, 20, 40, 80, 160, 320, 640, 1280, 2560, 5120, 10240,
                                             20480, 40960}));
    sorted.removeAll();
}

TEST(ZRCollectionTest, AddRemoveAndIdentity)
{
    ZRCollection c;
    EXPECT_FALSE(c.add(nullptr));
    auto* twice = new ZRString("t");
    c.add(twice);
    c.add(twice);
    EXPECT_EQ(twice->getReferences(), 2);
    auto* other = new ZRString("o");
    c.add(other);
    // Takes out one slot, not every slot with this pointer: t t o becomes t o, and one reference
    // to the string remains.
    c.remove(twice);
    EXPECT_EQ(twice->getReferences(), 1);
    EXPECT_EQ(c.count(), 2);
    EXPECT_EQ(c.atPos(0), twice);
    EXPECT_EQ(c.atPos(1), other);
    EXPECT_EQ(c.atPos(-1), nullptr);
    EXPECT_EQ(c.atPos(2), nullptr);
    EXPECT_EQ(c.findSameIndex(other), 1);
    EXPECT_TRUE(c.findSame(other));
    // Same text as the held string but another object, which separates search by address from
    // search by content.
    ZRString stranger("o");
    EXPECT_FALSE(c.findSame(&stranger));
    EXPECT_EQ(c.findSameIndex(nullptr), -1);
    c.remove(&stranger);  // not held: no change
    c.remove(nullptr);
    EXPECT_EQ(c.count(), 2);
    // Linear search uses isEqual, which holds for any two strings.
    EXPECT_EQ(c.findIndex(&stranger), 0);
    EXPECT_EQ(c.find(&stranger), twice);
    EXPECT_EQ(c.findIndex(nullptr), -1);
    ZRCollection empty;
    EXPECT_EQ(empty.find(&stranger), nullptr);
}

// forEach and removeAll walk in index order; forEach reads the count again
// before each step, so an element added on the way is visited too.
TEST(ZRCollectionTest, WalksInIndexOrder)
{
    // Declared outside the block because the collection's destructor still makes the elements
    // write to it.
    std::vector<std::string> log;
    {
        ZRCollection c;
        for (const char* name : {"a", "b", "c"})
            c.add(new Recorder(&log, name));
        // When the walk reaches b, it appends b+ at index 3, behind c, so the new element is
        // visited last.
        static_cast<Recorder*>(c.atPos(1))->mGrow = &c;
        c.forEach(7, 42);
        EXPECT_EQ(log, (std::vector<std::string>{"a:7,42", "b:7,42", "c:7,42", "b+:7,42"}));
        log.clear();
        c.remove(c.atPos(0));
        EXPECT_EQ(log, (std::vector<std::string>{"~a"}));
        log.clear();
        c.removeAll();
        EXPECT_EQ(log, (std::vector<std::string>{"~b", "~c", "~b+"}));
        EXPECT_EQ(c.count(), 0);
        log.clear();
        c.add(new Recorder(&log, "d"));
        c.add(new Recorder(&log, "e"));
    }
    EXPECT_EQ(log, (std::vector<std::string>{"~d", "~e"}));  // the destructor removes all
}

TEST(ZRCollectionTest, ExpandAlwaysGrows)
{
    ZRCollection c;
    // A request that is already met still adds five places: 5 becomes 10, then 10 becomes 15. The
    // larger request of 100 is taken as it is.
    c.expand(0);
    EXPECT_EQ(c.getCapacity(), 10);
    c.expand(3);
    EXPECT_EQ(c.getCapacity(), 15);
    c.expand(100);
    EXPECT_EQ(c.getCapacity(), 100);
}

TEST(ZRSortedCollectionTest, InsertsInOrderAndFindsByContent)
{
    ZRSortedCollection s;
    addAll(s, {"d", "b", "c"});
    EXPECT_EQ(texts(s), (std::vector<std::string>{"b", "c", "d"}));

    ZRSortedCollection runs;
    addAll(runs, {"a", "b", "b", "b", "c"});
    ZRString b("b"), zz("zz"), a("a");
    // The equal elements fill indexes 1 to 3, and the search must return the lowest of them.
    EXPECT_EQ(runs.findIndex(&b), 1);
    EXPECT_EQ(runs.findIndex(&zz), -1);
    EXPECT_EQ(runs.findIndex(&a), 0);
    EXPECT_EQ(runs.find(&zz), nullptr);
    EXPECT_EQ(runs.findIndex(nullptr), -1);
    EXPECT_FALSE(runs.add(nullptr));
    EXPECT_FALSE(runs.addUnsorted(nullptr));
    // The refused null in addUnsorted must not clear the sorted state.
    EXPECT_TRUE(runs.isSorted());
}

TEST(ZRSortedCollectionTest, EqualElementGoesBeforeTheOneMetFirst)
{
    // Elements all equal by compare but told apart by identity.
    ZRSortedCollection s;
    auto* first = new ZRString("1");
    auto* second = new ZRString("1");
    auto* third = new ZRString("1");
    s.add(first);
    s.add(second);
    s.add(third);
    auto* fourth = new ZRString("1");
    s.add(fourth);
    // 1 1 1: the search meets index 1 first.
    EXPECT_EQ(s.findSameIndex(fourth), 1);
}

TEST(ZRSortedCollectionTest, UnsortedFillAndResort)
{
    ZRSortedCollection s;
    EXPECT_TRUE(s.addUnsorted(new ZRString("z")));
    EXPECT_TRUE(s.addUnsorted(new ZRString("a")));
    EXPECT_FALSE(s.isSorted());
    EXPECT_EQ(texts(s), (std::vector<std::string>{"z", "a"}));
    // With z before a there is no valid place to search for, so m goes to the end.
    s.add(new ZRString("m"));  // appends while unsorted
    EXPECT_EQ(texts(s), (std::vector<std::string>{"z", "a", "m"}));
    ZRString m("m");
    EXPECT_EQ(s.findIndex(&m), 0);  // linear, by isEqual
    // Sorts and also restores the sorted state: the next add puts b at index 1, and the search for
    // m compares content and finds index 2.
    s.forceResort();
    EXPECT_EQ(texts(s), (std::vector<std::string>{"a", "m", "z"}));
    s.add(new ZRString("b"));
    EXPECT_EQ(texts(s), (std::vector<std::string>{"a", "b", "m", "z"}));
    EXPECT_EQ(s.findIndex(&m), 2);
}

namespace {

// Counts how often the collection sorts.
struct CountingSorted : ZRSortedCollection {
    // Counts the call, then lets the base class sort, so the resulting order can be checked as
    // well.
    void doSort() override
    {
        ++mSorts;
        ZRSortedCollection::doSort();
    }
    int mSorts = 0;
};

} // namespace

TEST(ZRSortedCollectionTest, SetSortedSortsOnlyOnChange)
{
    CountingSorted s;
    // A new collection is already sorted, so this changes nothing. Clearing the state does not
    // sort either; only the later change back to true does, after y and x were appended in that
    // order.
    s.setSorted(true);
    EXPECT_EQ(s.mSorts, 0);
    s.setSorted(false);
    EXPECT_EQ(s.mSorts, 0);
    s.add(new ZRString("y"));
    s.add(new ZRString("x"));
    s.setSorted(true);
    EXPECT_EQ(s.mSorts, 1);
    EXPECT_EQ(texts(s), (std::vector<std::string>{"x", "y"}));
}

TEST(ZRSortedCollectionTest, CompareFunctionClampsOtherResults)
{
    struct Odd : ZRObject {
        int compare(const ZRObject&) const override { return 5; }
    } odd;
    ZRString a("a"), b("b");
    // The function receives pointers to slots, as a qsort callback does, so the test needs an
    // array of element pointers to point into.
    ZRObject* slots[] = {&a, &b, &odd};
    EXPECT_EQ(SortedCollectionCompareFunction(&slots[0], &slots[1]), -1);
    EXPECT_EQ(SortedCollectionCompareFunction(&slots[1], &slots[0]), 1);
    // The 5 from Odd is none of -1, 0 and 1, and comes back as 0, which means equal.
    EXPECT_EQ(SortedCollectionCompareFunction(&slots[2], &slots[0]), 0);
}
