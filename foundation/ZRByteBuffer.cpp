/*
 * Keeps one block of bytes under separate read and write positions; the block is either owned and
 * growable or a caller's and fixed in size. The typed operators go through readLittleEndian and
 * writeLittleEndian, and the latter hands single bytes to doWrite, where an owned block grows.
 * Strings and nested buffers are stored as a four-byte count followed by their bytes, so values
 * must be read back in the order and with the types they were written. The code keeps the read
 * position within the size, which the subtraction in getRemaining relies on.
 */
#include "foundation/ZRByteBuffer.h"

#include <cstring>
#include <new>
#include <vector>

#include "foundation/ZRByteBufferBlocks.h"
#include "foundation/ZRString.h"

using zrblocks::releaseBlock;
using zrblocks::resizedBlock;
using zrblocks::zeroedBlock;

namespace {

// Sizes and positions are 32-bit fields.
uint32_t checkedSize(unsigned long n)
{
    if (n > UINT32_MAX)
        throw std::bad_alloc();
    return static_cast<uint32_t>(n);
}

} // namespace

ZRByteBuffer::ZRByteBuffer() : mData(nullptr), mSize(0), mReadPos(0), mWritePos(0), mExternal(false) {}

// mData is declared first and so initialised first: its size check has passed before the cast for
// mSize could cut anything.
ZRByteBuffer::ZRByteBuffer(unsigned long size)
    : mData(zeroedBlock(checkedSize(size))), mSize(static_cast<uint32_t>(size)), mReadPos(0), mWritePos(0),
      mExternal(false)
{
}

ZRByteBuffer::ZRByteBuffer(unsigned char* data, unsigned long size)
    : mData(data), mSize(checkedSize(size)), mReadPos(0), mWritePos(0), mExternal(true)
{
}

ZRByteBuffer::~ZRByteBuffer()
{
    if (!mExternal)
        releaseBlock(mData, mSize);
}

void ZRByteBuffer::resize(unsigned long n)
{
    if (mExternal)
        return;
    uint32_t size = checkedSize(n);
    // The new block is obtained before the old one goes, so a failed allocation leaves the buffer
    // as it was.
    unsigned char* fresh = zeroedBlock(size);
    releaseBlock(mData, mSize);
    mData = fresh;
    mSize = size;
    mReadPos = 0;
    mWritePos = 0;
}

void ZRByteBuffer::resizeAndKeep(unsigned long n)
{
    if (mExternal)
        return;
    uint32_t size = checkedSize(n);
    mData = resizedBlock(mData, mSize, size);
    mSize = size;
    // Both positions follow a shrinking end, since getRemaining would wrap around with a read
    // position past the size. Reading at 8 of 10 bytes and shrinking to 4 leaves that position at
    // 4.
    if (mReadPos > size)
        mReadPos = size;
    if (mWritePos > size)
        mWritePos = size;
}

void ZRByteBuffer::setBuffer(unsigned char* data, unsigned long size)
{
    uint32_t checked = checkedSize(size);
    if (!mExternal)
        releaseBlock(mData, mSize);
    mData = data;
    mSize = checked;
    mReadPos = 0;
    mWritePos = 0;
    mExternal = true;
}

unsigned char* ZRByteBuffer::releaseBuffer()
{
    // An own block comes from the heap or is a mapping: the caller receives
    // its bytes in a block of new[], which it releases with delete[].
    unsigned char* block = mData;
    if (!mExternal && mData != nullptr) {
        // The allocation may throw, so it comes before anything is released or reset. A caller's
        // block skips this and is handed back as it is.
        block = new unsigned char[mSize];
        std::memcpy(block, mData, mSize);
        releaseBlock(mData, mSize);
    }
    mData = nullptr;
    mSize = 0;
    mReadPos = 0;
    mWritePos = 0;
    mExternal = false;
    return block;
}

void ZRByteBuffer::rewind()
{
    mReadPos = 0;
    mWritePos = 0;
}

void ZRByteBuffer::forward()
{
    mReadPos = mSize;
    mWritePos = mSize;
}

// Each position stops at 0 on its own, so their distance can shrink: from 2 and 5, going back 3
// gives 0 and 2.
void ZRByteBuffer::rewind(unsigned long n)
{
    mReadPos = mReadPos > n ? static_cast<uint32_t>(mReadPos - n) : 0;
    mWritePos = mWritePos > n ? static_cast<uint32_t>(mWritePos - n) : 0;
}

// The read position alone decides whether the step fits: with 10 bytes and positions 2 and 6, a
// step of 5 gives 7 and 11, while a step of 9 puts both at 10.
void ZRByteBuffer::forward(unsigned long n)
{
    if (getRemaining() < n) {
        forward();
        return;
    }
    // The write position may pass the end of the block; writes there take
    // nothing, or grow an owned block first.
    mReadPos += static_cast<uint32_t>(n);
    mWritePos += static_cast<uint32_t>(n);
}

unsigned char ZRByteBuffer::peek(unsigned long offset) const
{
    if (offset >= getRemaining())
        return 0;
    return mData[mReadPos + offset];
}

ZRByteBuffer& ZRByteBuffer::readAndAlloc(void*& dest, unsigned long n)
{
    // Zeroed, so that the bytes beyond a short read hold a known value.
    dest = new unsigned char[n]();
    return read(dest, n);
}

ZRByteBuffer& ZRByteBuffer::write(const char* src, unsigned long n)
{
    doWrite(const_cast<char*>(src), n);
    return *this;
}

void ZRByteBuffer::doWrite(void* src, unsigned long n)
{
    if (src == nullptr || n == 0)
        return;
    auto* bytes = static_cast<const unsigned char*>(src);
    std::vector<unsigned char> own;
    // Growth doubles the sum of the old size and the write, so runs of small writes seldom move
    // the block: 6 bytes at position 8 of 10 do not fit, and 2 * (10 + 6) makes the new size 32.
    if (static_cast<unsigned long>(mWritePos) + n > mSize && !mExternal) {
        // Growth releases the block, which may be where the bytes come from.
        auto at = reinterpret_cast<uintptr_t>(bytes);
        auto base = reinterpret_cast<uintptr_t>(mData);
        if (mData != nullptr && at >= base && at < base + mSize) {
            own.assign(bytes, bytes + n);
            bytes = own.data();
        }
        // Sizes stop at the 32-bit limit; the part of a write beyond it is dropped.
        unsigned long wanted = n > UINT32_MAX ? UINT32_MAX : static_cast<unsigned long>(mSize) + n;
        resizeAndKeep(wanted > UINT32_MAX / 2 ? UINT32_MAX : 2 * wanted);
    }
    if (mWritePos >= mSize)
        return;
    unsigned long room = mSize - mWritePos;
    unsigned long count = n < room ? n : room;
    std::memmove(mData + mWritePos, bytes, count);
    mWritePos += static_cast<uint32_t>(count);
}

// count may be at most 4, the size of the array. The bytes 34 12 read with a count of 2 give
// 0x1234.
uint32_t ZRByteBuffer::readLittleEndian(unsigned count)
{
    // Bytes missing at the end of the buffer count as zero.
    unsigned char bytes[4] = {0, 0, 0, 0};
    read(bytes, count);
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void ZRByteBuffer::writeLittleEndian(uint32_t value, unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        unsigned char b = static_cast<unsigned char>(value >> (8 * i));
        doWrite(&b, 1);
    }
}

ZRByteBuffer& ZRByteBuffer::operator<<(signed char value)
{
    writeLittleEndian(static_cast<unsigned char>(value), 1);
    return *this;
}

ZRByteBuffer& ZRByteBuffer::operator<<(bool value)
{
    writeLittleEndian(value ? 1 : 0, 1);
    return *this;
}

ZRByteBuffer& ZRByteBuffer::operator<<(short value)
{
    writeLittleEndian(static_cast<uint16_t>(value), 2);
    return *this;
}

ZRByteBuffer& ZRByteBuffer::operator<<(unsigned short value)
{
    writeLittleEndian(value, 2);
    return *this;
}

ZRByteBuffer& ZRByteBuffer::operator<<(long value)
{
    writeLittleEndian(static_cast<uint32_t>(value), 4);
    return *this;
}

ZRByteBuffer& ZRByteBuffer::operator<<(unsigned long value)
{
    writeLittleEndian(static_cast<uint32_t>(value), 4);
    return *this;
}

ZRByteBuffer& ZRByteBuffer::operator<<(const ZRString& value)
{
    const char* text = value;
    // The count includes the byte behind the text: "abc" becomes a count of 4 and four bytes, 8 in
    // all.
    uint32_t length = static_cast<uint32_t>(value.getLength()) + 1;
    writeLittleEndian(length, 4);
    for (uint32_t i = 0; i < length; ++i)
        writeLittleEndian(static_cast<unsigned char>(text[i]), 1);
    return *this;
}

// Copies from the block's first byte, whatever value's read position is. The length is taken
// before the first write, so a buffer appended to itself adds only what it held until then.
ZRByteBuffer& ZRByteBuffer::operator<<(const ZRByteBuffer& value)
{
    // A write position past the end of the block counts as the end.
    uint32_t length = value.mWritePos < value.mSize ? value.mWritePos : value.mSize;
    writeLittleEndian(length, 4);
    // value may be this buffer: its block is looked up again after each
    // write, since a write may replace it.
    for (uint32_t i = 0; i < length; ++i)
        writeLittleEndian(value.mData[i], 1);
    return *this;
}

ZRByteBuffer& ZRByteBuffer::operator>>(signed char& value)
{
    value = static_cast<signed char>(readLittleEndian(1));
    return *this;
}

ZRByteBuffer& ZRByteBuffer::operator>>(unsigned char& value)
{
    value = static_cast<unsigned char>(readLittleEndian(1));
    return *this;
}

ZRByteBuffer& ZRByteBuffer::operator>>(bool& value)
{
    // A byte other than 1 reads as false, a 2 included.
    value = readLittleEndian(1) == 1;
    return *this;
}

ZRByteBuffer& ZRByteBuffer::operator>>(short& value)
{
    value = static_cast<short>(readLittleEndian(2));
    return *this;
}

ZRByteBuffer& ZRByteBuffer::operator>>(unsigned short& value)
{
    value = static_cast<unsigned short>(readLittleEndian(2));
    return *this;
}

ZRByteBuffer& ZRByteBuffer::operator>>(long& value)
{
    // The step through int32_t carries the sign into a wider long: FE FF FF FF reads as -2, not
    // 4294967294.
    value = static_cast<int32_t>(readLittleEndian(4));
    return *this;
}

ZRByteBuffer& ZRByteBuffer::operator>>(unsigned long& value)
{
    value = readLittleEndian(4);
    return *this;
}

ZRByteBuffer& ZRByteBuffer::operator>>(ZRString& value)
{
    uint32_t length = readLittleEndian(4);
    // A count beyond the remaining bytes gives an empty string before memory is allocated for it;
    // the read position stays just behind the count.
    if (length > getRemaining()) {
        value.setLength(0);
        return *this;
    }
    // The extra byte stays zero and ends the text even when the stored bytes hold no terminator.
    std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
    read(text.data(), length);
    value.assign(text.data());
    return *this;
}

ZRByteBuffer& ZRByteBuffer::operator>>(ZRByteBuffer& value)
{
    uint32_t length = readLittleEndian(4);
    if (length > getRemaining()) {
        value.resize(0);
        return *this;
    }
    if (&value == this || value.mExternal) {
        // Reading into itself would release the source; a caller's block
        // takes only what fits.
        std::vector<unsigned char> bytes(length);
        read(bytes.data(), length);
        value.resize(length);
        // resize leaves a caller's block as it is, so its size may be below length; a separate
        // source has still moved past all length bytes.
        uint32_t count = length < value.mSize ? length : value.mSize;
        if (count > 0)
            std::memcpy(value.mData, bytes.data(), count);
        value.mReadPos = 0;
        value.mWritePos = count;
        return *this;
    }
    value.resize(length);
    read(value.mData, length);
    // read moves only the source's position, so value's write position is set here to let later
    // writes append behind the bytes.
    value.mWritePos = length;
    return *this;
}

int ZRAudio__bytesFromBits(int bits)
{
    switch (bits) {
    case 16:
        return 2;
    // 20-bit samples take whole bytes, three as for 24.
    case 20:
    case 24:
        return 3;
    case 32:
        return 4;
    default:
        return 0;
    }
}
