/*
 * Keeps the elements in ascending compare order as long as mSorted is set, so that add and
 * findIndex can bisect. addUnsorted appends and clears the flag, after which both fall back on the
 * base class until a sort sets it again. The order holds only while the stored elements' compare
 * results stay the same.
 */
#include "foundation/ZRSortedCollection.h"

#include <cstdlib>
#include <cstring>

int SortedCollectionCompareFunction(const void* first, const void* second)
{
    // qsort passes the addresses of slots, and each slot is itself a pointer.
    auto* a = *static_cast<ZRObject* const*>(first);
    auto* b = *static_cast<ZRObject* const*>(second);
    int c = a->compare(*b);
    return (c == -1 || c == 1) ? c : 0;
}

ZRSortedCollection::ZRSortedCollection() : mSorted(true) {}

bool ZRSortedCollection::add(ZRObject* object)
{
    if (object == nullptr)
        return false;
    if (!mSorted)
        return ZRCollection::add(object);
    // The free slot must exist before the memmove below shifts the tail. This path bypasses the
    // base class's limit of 32767.
    if (mCount == mCapacity)
        expand(2L * mCapacity);
    long lo = 0;
    long hi = mCount - 1;
    while (hi >= lo) {
        long mid = (lo + hi) / 2;
        int c = mItems[mid]->compare(*object);
        if (c == 0) {
            // Ends the search with lo on the equal element, so the new one goes in front of it.
            lo = mid;
            hi = mid - 1;
        } else if (c > 0) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    // lo is now the insertion point: adding 4 to 1, 3, 5 tests 3, then 5, and leaves lo at 2, so 5
    // moves up one slot.
    std::memmove(mItems + lo + 1, mItems + lo, static_cast<size_t>(mCount - lo) * sizeof(ZRObject*));
    mItems[lo] = object;
    ++mCount;
    object->incReferences();
    return true;
}

bool ZRSortedCollection::addUnsorted(ZRObject* object)
{
    if (object == nullptr)
        return false;
    mSorted = false;
    return ZRCollection::add(object);
}

void ZRSortedCollection::doSort()
{
    // qsort promises no order among elements that compare as equal.
    std::qsort(mItems, static_cast<size_t>(mCount), sizeof(ZRObject*), SortedCollectionCompareFunction);
    mSorted = true;
}

void ZRSortedCollection::forceResort()
{
    // Sorts even when the flag is already set, which setSorted(true) would not do.
    doSort();
}

void ZRSortedCollection::setSorted(bool value)
{
    if (value == mSorted)
        return;
    mSorted = value;
    if (mSorted)
        doSort();
}

long ZRSortedCollection::findIndex(ZRObject* object)
{
    if (object == nullptr)
        return -1;
    // Unsorted, the match is by isEqual; sorted, it is by compare.
    if (!mSorted)
        return ZRCollection::findIndex(object);
    long lo = 0;
    long hi = mCount - 1;
    while (hi >= lo) {
        long mid = (lo + hi) / 2;
        if (mItems[mid] == nullptr)
            return -1;
        int c = mItems[mid]->compare(*object);
        if (c == 0) {
            // Bisection may land anywhere in a run of equals; stepping back gives the run's first
            // index.
            while (mid > 0 && mItems[mid - 1]->compare(*object) == 0)
                --mid;
            return mid;
        }
        if (c > 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}
