// Growable array of object pointers that holds one reference per slot.
#pragma once

#include <cstdint>

#include "foundation/ZRObject.h"

// Slots 0 to mCount - 1 hold the elements, without gaps. Adding and searching are virtual so that
// a subclass can impose its own order.
class ZRCollection : public ZRObject {
public:
    ZRCollection();
    ~ZRCollection() override;

    virtual long count() const;
    virtual void reset();
    virtual bool add(ZRObject* object);
    virtual void remove(ZRObject* object);
    virtual void removeAll();
    virtual long findIndex(ZRObject* object);
    virtual ZRObject* find(ZRObject* object);
    virtual bool findSame(ZRObject* object);
    virtual long findSameIndex(ZRObject* object);

    ZRObject* atPos(long index) const;
    void forEach(int command, long argument);
    void expand(long newCapacity);
    long getCapacity() const { return mCapacity; }

protected:
    // Slots allocated in mItems, not slots in use.
    int32_t mCapacity;
    int32_t mCount;
    // The array is owned; its elements are shared through their reference counts.
    ZRObject** mItems;
};
