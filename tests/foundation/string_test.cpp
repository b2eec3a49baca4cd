/*
 * Checks how a string class stores, grows, compares, formats and converts its text, and how its
 * base object counts references. Capacity is the size of the buffer including the terminating
 * zero, and each way of growing has its own threshold and reserve, which the tests pin to exact
 * numbers. Several tests pass a string its own buffer, which must survive being replaced or
 * overwritten during the call. The last tests use a collection to add and release references and
 * count destructor runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZRCollection.h"
#include "foundation/ZRString.h"

namespace {

// Copies the characters into a std::string so that tests compare content, which the class's own ==
// does not do.
std::string text(const ZRString& s) { return std::string(static_cast<const char*>(s)); }

} // namespace

TEST(ZRStringStorage, FreshStringsHaveRoomBehindTheText)
{
    ZRString empty;
    EXPECT_EQ(empty.getLength(), 0);
    EXPECT_EQ(empty.getCapacity(), 33);
    EXPECT_STREQ(empty, "");

    ZRString null(static_cast<const char*>(nullptr));
    EXPECT_EQ(null.getLength(), 0);
    EXPECT_EQ(null.getCapacity(), 33);

    ZRString abc("abc");
    EXPECT_EQ(abc.getCapacity(), 3 + 33);
    ZRString copy(abc);
    EXPECT_EQ(text(copy), "abc");
    // Different addresses show that the copy has its own buffer.
    EXPECT_NE(static_cast<const char*>(copy), static_cast<const char*>(abc));
}

TEST(ZRStringStorage, FillConstruction)
{
    struct Case { char fill; long count; const char* text; long capacity; };
    // Capacity follows the requested count, not the resulting text: ten zero bytes give length 0
    // but 10 + 33 = 43. A negative count acts as 0.
    const Case cases[] = {
        {'-', 3, "---", 36},
        {'\0', 10, "", 43},
        {'x', 0, "", 33},
        {'x', -4, "", 33},
    };
    for (const auto& c : cases) {
        ZRString s(c.fill, c.count);
        EXPECT_STREQ(s, c.text) << c.count;
        EXPECT_EQ(s.getLength(), static_cast<long>(std::strlen(c.text)));
        EXPECT_EQ(s.getCapacity(), c.capacity) << c.count;
    }
}

// Sizes beyond the 32-bit capacity fail as an allocation would.
TEST(ZRStringStorage, HugeSizesFailLikeAllocation)
{
    EXPECT_THROW(ZRString('x', LONG_MAX), std::bad_alloc);
    ZRString s("ab");
    EXPECT_THROW(s.setSize(LONG_MAX), std::bad_alloc);
    EXPECT_THROW(s.setLength(LONG_MAX), std::bad_alloc);
    // A failed growth must leave the old text in place.
    EXPECT_STREQ(s, "ab");
}

TEST(ZRStringStorage, AppendGrowth)
{
    ZRString thirtyTwo;
    for (int i = 0; i < 31; ++i)
        thirtyTwo += 'a';
    thirtyTwo += 'a';
    EXPECT_EQ(thirtyTwo.getCapacity(), 33);  // onto 31 characters: still fits
    // 32 characters and the terminating zero fill all 33 bytes, so the next character has to
    // reallocate.
    thirtyTwo += 'a';
    EXPECT_EQ(thirtyTwo.getCapacity(), 65);  // onto 32 characters: doubles
    EXPECT_EQ(thirtyTwo.getLength(), 33);

    ZRString thirty;
    thirty.assign(std::string(30, 'b').c_str());
    ASSERT_EQ(thirty.getCapacity(), 33);
    thirty += "12345";
    // 30 + 5 = 35 no longer fits, and appending text reserves the new length plus 3.
    EXPECT_EQ(thirty.getCapacity(), 38);
    EXPECT_EQ(text(thirty), std::string(30, 'b') + "12345");

    ZRString unchanged("x");
    unchanged += static_cast<const char*>(nullptr);
    EXPECT_EQ(text(unchanged), "x");
}

// Each growth rule at the edge where it starts to reallocate.
TEST(ZRStringStorage, GrowthSteps)
{
    enum Op { Assign, SetSize, SetLength, AppendChar, AppendText };
    struct Case { long startLength; Op op; long n; long capacity; };
    // On growth assign takes n + 33, setSize n + 1, setLength n + 2, and appended text the new
    // length plus 3. Each pair holds the last case that fits and the first that does not.
    const Case cases[] = {
        {5, Assign, 32, 33},     {5, Assign, 33, 66},  // strlen + 1 exceeds the capacity
        {3, SetSize, 33, 33},    {3, SetSize, 34, 35},
        {2, SetLength, 32, 33},  {2, SetLength, 33, 35},
        {31, AppendChar, 1, 33}, {32, AppendChar, 1, 65},
        {30, AppendText, 2, 33}, {30, AppendText, 3, 36},  // length + n reaches the capacity
    };
    for (const auto& c : cases) {
        ZRString s;  // capacity 33, kept by the assign
        s.assign(std::string(static_cast<size_t>(c.startLength), 's').c_str());
        const std::string added(static_cast<size_t>(c.n), 'n');
        switch (c.op) {
        case Assign: s.assign(added.c_str()); break;
        case SetSize: s.setSize(c.n); break;
        case SetLength: s.setLength(c.n); break;
        case AppendChar: s += 'n'; break;
        case AppendText: s += added.c_str(); break;
        }
        EXPECT_EQ(s.getCapacity(), c.capacity) << c.op << " " << c.startLength << " " << c.n;
    }
}

TEST(ZRStringStorage, AssignReusesOrReplacesTheBuffer)
{
    ZRString s("hello");
    // The address is kept to show that a shorter text goes into the same buffer, whose capacity
    // stays 5 + 33 = 38.
    const char* before = s;
    s.assign("hi");
    EXPECT_EQ(static_cast<const char*>(s), before);
    EXPECT_EQ(s.getCapacity(), 38);
    s.assign(std::string(40, 'z').c_str());
    EXPECT_EQ(s.getCapacity(), 73);
    EXPECT_EQ(s.getLength(), 40);
    s.assign(static_cast<const char*>(nullptr));
    EXPECT_EQ(text(s), "");
    // Unlike assigning null, which only empties the text, clear goes back to the capacity of a
    // fresh string.
    s.clear();
    EXPECT_EQ(s.getCapacity(), 33);
}

// Appending or assigning the string's own text must work although the
// buffer it points into is replaced on the way.
TEST(ZRStringStorage, OwnTextAsArgument)
{
    const std::string forty(40, 'f');
    ZRString s((forty + "0123456789").c_str());  // capacity 83
    s += static_cast<const char*>(s);              // 100 >= 83: grows
    EXPECT_EQ(text(s), forty + "0123456789" + forty + "0123456789");
    // The buffer now holds 103 bytes, and 100 + 10 reaches that, so it is replaced again while the
    // argument points at its last ten characters.
    s += static_cast<const char*>(s) + 90;
    EXPECT_EQ(s.getLength(), 110);
    EXPECT_EQ(text(s).substr(100), "0123456789");

    ZRString a("abcdef");
    // The text fits, so source and target overlap in one buffer and the copy has to allow for
    // that.
    a.assign(static_cast<const char*>(a) + 2);
    EXPECT_EQ(text(a), "cdef");
    a.assign(a);
    EXPECT_EQ(text(a), "cdef");
}

TEST(ZRStringStorage, SetLengthAndSetSize)
{
    ZRString s("ab");
    // Lengthening pads with spaces; a negative length, as below, cuts to nothing.
    s.setLength(5);
    EXPECT_EQ(text(s), "ab   ");
    s.setLength(-1);
    EXPECT_EQ(text(s), "");
    EXPECT_EQ(s.getCapacity(), 35);  // cutting never reallocates

    ZRString g("abc");
    g.setSize(100);
    EXPECT_EQ(g.getCapacity(), 101);
    EXPECT_EQ(text(g), "abc");
    g.setSize(-5);
    EXPECT_EQ(g.getCapacity(), 101);

    ZRString w("abcdef");
    // Writing through the pointer bypasses the stored length, which stays 6 until countLength
    // looks for the zero byte.
    const_cast<char*>(static_cast<const char*>(w))[2] = '\0';
    w.countLength();
    EXPECT_EQ(w.getLength(), 2);

    // Growth keeps text written straight into the buffer before a recount,
    // up to the first zero byte (or the whole buffer, if it holds none).
    struct Direct { const char* start; const char* written; long at; const char* after; };
    const Direct cases[] = {
        {"ab", "cd", 2, "abcd"},
        {"abcdef", "\0", 3, "abc"},
        {"", "0123456789abcdef0123456789abcdef!", 0, "0123456789abcdef0123456789abcdef!"},
    };
    for (const auto& c : cases) {
        ZRString d(c.start);
        char* buffer = const_cast<char*>(static_cast<const char*>(d));
        // At least one byte is copied, so the "\0" case really writes its zero. No terminator is
        // added, and the last case fills all 33 bytes.
        std::memcpy(buffer + c.at, c.written, std::max<size_t>(std::strlen(c.written), 1));
        // One more than the capacity is the smallest size that forces a new buffer; afterwards the
        // pointer in buffer must not be used.
        d.setSize(d.getCapacity() + 1);
        EXPECT_EQ(text(d), c.after) << c.start;
        EXPECT_EQ(d.getLength(), static_cast<long>(std::strlen(c.after))) << c.start;
    }
}

TEST(ZRStringStorage, Trim)
{
    struct Case { const char* in; const char* out; };
    // 0x85 and 0xA0 are trimmed like ordinary white space, while their neighbours 0x86 and 0xA1
    // stay.
    const Case cases[] = {
        {" \tx \r\n", "x"},
        {"\xA0y\xA0", "y"},
        {"\xA1z\x80", "\xA1z\x80"},
        {"   ", ""},
        {"", ""},
        {"\x85\x86\x85", "\x86"},
    };
    for (const auto& c : cases) {
        ZRString s(c.in);
        s.trim();
        EXPECT_EQ(text(s), c.out) << c.in;
    }
}

TEST(ZRStringCompare, SignOfStrcmpOnUnsignedBytes)
{
    struct Case { const char* a; const char* b; int sign; };
    // 0xE9 must count as 233 and sort after 'z' (122); as a signed char it would be negative and
    // sort first.
    const Case cases[] = {
        {"a", "b", -1}, {"b", "a", 1}, {"same", "same", 0}, {"ab", "abc", -1},
        {"\xE9", "z", 1}, {"", "a", -1},
    };
    for (const auto& c : cases) {
        ZRString a(c.a), b(c.b);
        EXPECT_EQ(a.compare(b), c.sign) << c.a << " " << c.b;
        // compare returns exactly -1, 0 or 1, but for strcmp only the sign is relied on, so it is
        // reduced first.
        EXPECT_EQ((a.strcmp(c.b) > 0) - (a.strcmp(c.b) < 0), c.sign);
    }
    ZRString a("a"), b("b");
    EXPECT_TRUE(a == b);  // equality is not content equality
    ZRObject plain;
    // Comparing with an object that is not a string gives 0, so 0 alone does not prove equal text.
    EXPECT_EQ(a.compare(plain), 0);
    EXPECT_GT(a.strcmp(nullptr), 0);  // null compares as the empty text
    EXPECT_EQ(ZRString().strcmp(nullptr), 0);
}

TEST(ZRStringFormat, PrintfReplacesTheText)
{
    ZRString s("old");
    s.printf("%d-%s", 42, "x");
    EXPECT_EQ(text(s), "42-x");

    ZRString own("hey");
    // The argument lies in the buffer being replaced, so formatting must be done before the old
    // text is given up.
    own.printf("%s!", static_cast<const char*>(own));
    EXPECT_EQ(text(own), "hey!");

    // Long output is formatted whole.
    const std::string big(5000, 'k');
    ZRString longer;
    longer.printf("<%s>", big.c_str());
    EXPECT_EQ(text(longer), "<" + big + ">");
}

TEST(ZRStringPascal, ToAndFromStr255)
{
    Str255 out;
    // A non-zero fill makes bytes that toStr255 fails to write stand out.
    std::memset(out, 0x55, sizeof out);
    ZRString longText(std::string(300, 'p').c_str());
    longText.toStr255(out);
    // The length byte holds at most 255, so 300 characters are cut to that.
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), 255), std::string(255, 'p'));

    ZRString shortText("hi");
    shortText.toStr255(out);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 'h');
    for (int i = 3; i < 256; ++i)
        ASSERT_EQ(out[i], 0) << i;

    // The first byte is the length, so 'd' lies beyond the text and must not be taken over.
    Str255 in = {3, 'a', 'b', 'c', 'd'};
    ZRString s("previous");
    s.asString(in);
    EXPECT_EQ(text(s), "abc");
    EXPECT_EQ(s.getLength(), 3);

    // A zero byte ends the text early, although the length byte says 5.
    Str255 withZero = {5, 'a', 0, 'c', 'd', 'e'};
    s.asString(withZero);
    EXPECT_EQ(text(s), "a");
}

namespace {

// Counts destructor runs in an int owned by the test, which has to outlive the object.
struct Tracked : ZRObject {
    explicit Tracked(int* deaths) : mDeaths(deaths) {}
    ~Tracked() override { ++*mDeaths; }
    int* mDeaths;
};

} // namespace

TEST(ZRObjectReferences, LastReleaseDestroys)
{
    int deaths = 0;
    auto* once = new Tracked(&deaths);
    ZRCollection c;
    // A new object starts with no references; add takes one and remove gives it back, which
    // destroys the object.
    c.add(once);
    c.remove(once);
    EXPECT_EQ(deaths, 1);

    auto* kept = new Tracked(&deaths);
    // The test's own reference keeps the object alive after the collection lets go, so its count
    // can still be read.
    kept->incReferences();
    c.add(kept);
    c.remove(kept);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(kept->getReferences(), 1);
    kept->decReferences();
    EXPECT_EQ(deaths, 2);

    // Its destructor still runs at the end of the test and adds to deaths, which was declared
    // earlier and so is still alive.
    Tracked onStack(&deaths);
    onStack.decReferences();  // 0 to -1 destroys nothing
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(onStack.getReferences(), -1);
}

// Collections on several threads share one element: no reference may be
// lost, and the last release destroys it exactly once.
TEST(ZRObjectReferences, CountsAreAtomicAcrossThreads)
{
    int deaths = 0;
    auto* shared = new Tracked(&deaths);
    // Without this reference the count could fall to 0 whenever no thread holds the object,
    // destroying it in mid-run.
    shared->incReferences();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([shared] {
            // Each thread has its own collection, so the element's count is all they share.
            // Together they call add 8 * 20000 * 2 = 320000 times, and remove as often.
            ZRCollection mine;
            for (int i = 0; i < 20000; ++i) {
                mine.add(shared);
                mine.add(shared);
                mine.remove(shared);
                mine.remove(shared);
            }
        });
    }
    // All threads must be finished before the count and the plain int deaths are read.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(shared->getReferences(), 1);
    EXPECT_EQ(deaths, 0);
    shared->decReferences();
    EXPECT_EQ(deaths, 1);
}
