/*
 * Supplies neutral defaults, under which any two objects compare as equal, and an atomic reference
 * count that starts at 0, so a new object has no holder until the first incReferences.
 */
#include "foundation/ZRObject.h"

ZRObject::ZRObject() : mReferences(0) {}

ZRObject::~ZRObject() = default;

int ZRObject::compare(const ZRObject&) const { return 0; }

void ZRObject::onCommand(long, long) {}

bool ZRObject::isEqual(const ZRObject&) const { return true; }

void ZRObject::incReferences() { mReferences.fetch_add(1); }

void ZRObject::decReferences()
{
    // fetch_sub returns the count before the subtraction, so only the call that gives up the last
    // reference sees 1.
    if (mReferences.fetch_sub(1) == 1)
        delete this;
}

bool ZRObject::operator==(const ZRObject& other) const { return isEqual(other); }
