/*
 * Stores object pointers in insertion order and holds one reference for every filled slot: add
 * takes it, remove and removeAll give it back, which may delete the object. Lookup comes in two
 * kinds, by isEqual and by address, and removal goes by address. Growth runs through expand, which
 * a subclass may also call directly.
 */
#include "foundation/ZRCollection.h"

#include <cstring>
#include <new>

namespace {

constexpr int32_t kInitialCapacity = 5;
// The largest plain collection: the capacity stays a signed 16-bit count.
constexpr int32_t kMaxCapacity = 32767;

} // namespace

ZRCollection::ZRCollection()
    : mCapacity(kInitialCapacity), mCount(0), mItems(new ZRObject*[kInitialCapacity]())
{
}

ZRCollection::~ZRCollection()
{
    // The references must be given back while the array still exists.
    removeAll();
    delete[] mItems;
}

long ZRCollection::count() const
{
    return mCount;
}

void ZRCollection::reset() {}

bool ZRCollection::add(ZRObject* object)
{
    if (object == nullptr)
        return false;
    if (mCount == mCapacity) {
        // Doubling from 5 reaches 20480; the next step would be 40960 and is cut to 32767. A
        // collection full at that size refuses the object and takes no reference.
        if (mCapacity > kMaxCapacity - 1)
            return false;
        long grown = 2L * mCapacity;
        expand(grown > kMaxCapacity ? kMaxCapacity : grown);
    }
    mItems[mCount++] = object;
    object->incReferences();
    return true;
}

void ZRCollection::remove(ZRObject* object)
{
    // Only the first slot with this pointer goes; an object added twice stays in its other slot
    // with that slot's reference.
    long index = findSameIndex(object);
    if (index < 0)
        return;
    object->decReferences();
    // Closing the gap keeps the remaining order. The last slot, now a duplicate, is then cleared.
    std::memmove(mItems + index, mItems + index + 1,
                 static_cast<size_t>(mCount - index - 1) * sizeof(ZRObject*));
    mItems[--mCount] = nullptr;
}

void ZRCollection::removeAll()
{
    for (int32_t i = 0; i < mCount; ++i)
        mItems[i]->decReferences();
    std::memset(mItems, 0, static_cast<size_t>(mCapacity) * sizeof(ZRObject*));
    mCount = 0;
}

ZRObject* ZRCollection::atPos(long index) const
{
    if (index < 0 || index >= mCount)
        return nullptr;
    // No reference is added for the caller, so the pointer may dangle once the element is removed.
    return mItems[index];
}

long ZRCollection::findIndex(ZRObject* object)
{
    if (object == nullptr)
        return -1;
    for (int32_t i = 0; i < mCount; ++i) {
        // The stored element's isEqual decides; ZRObject's default answers true for everything.
        if (mItems[i]->isEqual(*object))
            return i;
    }
    return -1;
}

ZRObject* ZRCollection::find(ZRObject* object)
{
    // findIndex is virtual, so a subclass's faster search serves find as well.
    long index = findIndex(object);
    return index < 0 ? nullptr : mItems[index];
}

bool ZRCollection::findSame(ZRObject* object)
{
    return findSameIndex(object) >= 0;
}

long ZRCollection::findSameIndex(ZRObject* object)
{
    if (object == nullptr)
        return -1;
    for (int32_t i = 0; i < mCount; ++i) {
        if (mItems[i] == object)
            return i;
    }
    return -1;
}

void ZRCollection::forEach(int command, long argument)
{
    // The count is read again at every step: a command may remove elements.
    for (int32_t i = 0; i < mCount; ++i) {
        if (mItems[i] != nullptr)
            mItems[i]->onCommand(command, argument);
    }
}

void ZRCollection::expand(long newCapacity)
{
    // A request that would not enlarge the array still adds 5 slots, so a caller can count on room
    // after the call.
    if (newCapacity <= mCapacity)
        newCapacity = mCapacity + 5L;
    if (newCapacity > INT32_MAX)
        throw std::bad_alloc();
    // Allocated before the old array goes, so a failed allocation leaves the collection as it was.
    auto** items = new ZRObject*[static_cast<size_t>(newCapacity)]();
    std::memcpy(items, mItems, static_cast<size_t>(mCount) * sizeof(ZRObject*));
    delete[] mItems;
    mItems = items;
    mCapacity = static_cast<int32_t>(newCapacity);
}
