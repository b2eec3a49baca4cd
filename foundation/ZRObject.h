// Reference-counted base of the library's polymorphic classes, with the
// ordering, equality and command hooks that the collections call.
#pragma once

#include <atomic>
#include <cstdint>

class ZRObject {
public:
    ZRObject();

    // Exactly -1, 0 or +1: the sorted collections' searches rely on it.
    virtual int compare(const ZRObject& other) const;
    virtual void onCommand(long command, long argument);
    virtual ~ZRObject();
    virtual bool isEqual(const ZRObject& other) const;

    void incReferences();
    // The call that takes the count from 1 to 0 deletes the object, so it
    // must have been allocated on its own with new.
    void decReferences();
    int32_t getReferences() const { return mReferences.load(); }

    bool operator==(const ZRObject& other) const;

    ZRObject(const ZRObject&) = delete;
    ZRObject& operator=(const ZRObject&) = delete;

private:
    std::atomic<int32_t> mReferences;
};
