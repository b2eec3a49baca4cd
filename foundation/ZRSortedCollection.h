// Collection kept in the elements' compare order, searched by bisection.
#pragma once

#include "foundation/ZRCollection.h"

// qsort comparison over slots: compare of the first slot's element with the
// second's, any result other than -1, 0 or +1 counting as 0.
int SortedCollectionCompareFunction(const void* first, const void* second);

class ZRSortedCollection : public ZRCollection {
public:
    ZRSortedCollection();

    bool add(ZRObject* object) override;
    long findIndex(ZRObject* object) override;
    virtual bool addUnsorted(ZRObject* object);
    virtual void doSort();

    void forceResort();
    void setSorted(bool value);
    bool isSorted() const { return mSorted; }

private:
    bool mSorted;
};
