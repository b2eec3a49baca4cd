#include "foundation/ZRByteBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/ZRString.h"

namespace {

// Sizes and positions are 32-bit fields.
uint32_t checkedSize(unsigned long n)
{
    if (n > UINT32_MAX)
        throw std::bad_alloc();
    return static_cast<uint32_t>(n);
}

// Blocks of this size and more are mappings of their own: their pages read
// as zero without being touched until written, and they grow in place or
// move without a copy. Smaller ones come from the heap.
constexpr uint32_t kMappedBlock = 256 * 1024;
constexpr uint32_t kLargePageBlock = 8 * 1024 * 1024;

unsigned char* zeroedBlock(uint32_t n)
{
    if (n == 0)
        return nullptr;
    void* block = n < kMappedBlock ? std::calloc(n, 1)
                                   : mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == nullptr || block == MAP_FAILED)
        throw std::bad_alloc();
    // Large blocks are filled in large pages where the system allows: one
    // fault in place of 512. A large page is resident as a whole once
    // touched, which only blocks this large can afford.
    if (n >= kLargePageBlock)
        madvise(block, n, MADV_HUGEPAGE);
    return static_cast<unsigned char*>(block);
}

void releaseBlock(unsigned char* block, uint32_t n)
{
    if (block == nullptr)
        return;
    if (n < kMappedBlock)
        std::free(block);
    else
        munmap(block, n);
}

// The block of n bytes that holds the first min(size, n) bytes of block and
// zero bytes behind them; block is released or taken over.
unsigned char* resizedBlock(unsigned char* block, uint32_t size, uint32_t n)
{
    if (block == nullptr || size == 0 || n == 0) {
        releaseBlock(block, size);
        return zeroedBlock(n);
    }
    if (size >= kMappedBlock && n >= kMappedBlock) {
        if (n < size) {
            // The page that keeps the new end keeps old bytes behind it, which
            // must read as zero should the block grow again.
            const uint32_t page = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
            const uint32_t pageEnd = n % page == 0 ? n : n + (page - n % page);
            std::memset(block + n, 0, (pageEnd < size ? pageEnd : size) - n);
        }
        void* moved = mremap(block, size, n, MREMAP_MAYMOVE);
        if (moved != MAP_FAILED)
            return static_cast<unsigned char*>(moved);
    }
    unsigned char* fresh = zeroedBlock(n);
    std::memcpy(fresh, block, size < n ? size : n);
    releaseBlock(block, size);
    return fresh;
}

} // namespace

ZRByteBuffer::ZRByteBuffer() : mData(nullptr), mSize(0), mReadPos(0), mWritePos(0), mExternal(false) {}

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

void ZRByteBuffer::rewind(unsigned long n)
{
    mReadPos = mReadPos > n ? static_cast<uint32_t>(mReadPos - n) : 0;
    mWritePos = mWritePos > n ? static_cast<uint32_t>(mWritePos - n) : 0;
}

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
    uint32_t length = static_cast<uint32_t>(value.getLength()) + 1;
    writeLittleEndian(length, 4);
    for (uint32_t i = 0; i < length; ++i)
        writeLittleEndian(static_cast<unsigned char>(text[i]), 1);
    return *this;
}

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
    if (length > getRemaining()) {
        value.setLength(0);
        return *this;
    }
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
        uint32_t count = length < value.mSize ? length : value.mSize;
        if (count > 0)
            std::memcpy(value.mData, bytes.data(), count);
        value.mReadPos = 0;
        value.mWritePos = count;
        return *this;
    }
    value.resize(length);
    read(value.mData, length);
    value.mWritePos = length;
    return *this;
}

namespace {

const char kUUAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ@abcdefghijklmnopqrstuvwxyz#";

inline unsigned char uuCode(unsigned char value)
{
    return value > 63 ? 0 : static_cast<unsigned char>(kUUAlphabet[value]);
}

// The coding tables, built once: the two characters of every 12-bit half of
// a group, and each character's value already moved to its place in a group
// (values are added, not or-ed, since 255 for a stray character overlaps the
// next place).
struct UUTables {
    unsigned char values[256];
    unsigned char pairs[4096][2];
    uint32_t placed[4][256];
    UUTables()
    {
        std::memset(values, 255, sizeof values);
        for (unsigned char v = 0; v < 64; ++v)
            values[static_cast<unsigned char>(kUUAlphabet[v])] = v;
        for (unsigned half = 0; half < 4096; ++half) {
            pairs[half][0] = uuCode(static_cast<unsigned char>(half >> 6));
            pairs[half][1] = uuCode(static_cast<unsigned char>(half & 63));
        }
        for (unsigned place = 0; place < 4; ++place)
            for (unsigned c = 0; c < 256; ++c)
                placed[place][c] = static_cast<uint32_t>(values[c]) << (18 - 6 * place);
    }
};

const UUTables kUU;

inline unsigned char uuValue(unsigned char character)
{
    return kUU.values[character];
}

inline void encodeGroup(uint32_t group, unsigned char* text)
{
    std::memcpy(text, kUU.pairs[group >> 12], 2);
    std::memcpy(text + 2, kUU.pairs[group & 4095], 2);
}

} // namespace

unsigned char ZRByteBuffer::getUUCode(unsigned char value) const
{
    return uuCode(value);
}

unsigned char ZRByteBuffer::getUUDecode(unsigned char character) const
{
    return uuValue(character);
}

void ZRByteBuffer::uuEncode(ZRByteBuffer& source)
{
    resize(0);
    source.rewind();
    // The text's length is known: four characters for every group of three
    // bytes begun, so an own block is allocated once. A caller's block keeps
    // its size and takes what fits.
    resize(4 * ((static_cast<unsigned long>(source.mSize) + 2) / 3));
    // Whole groups straight from the source's block while their text fits
    // (a write position past a caller's block leaves no room).
    const uint32_t room = mWritePos < mSize ? mSize - mWritePos : 0;
    const uint32_t whole = std::min(source.mSize / 3, room / 4);
    const unsigned char* b = source.mData;
    unsigned char* text = room > 0 ? mData + mWritePos : mData;
    for (uint32_t i = 0; i < whole; ++i, b += 3, text += 4)
        encodeGroup(static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]) << 8 | b[2], text);
    source.mReadPos = 3 * whole;
    mWritePos += 4 * whole;
    while (!source.eos() && mWritePos < mSize) {
        // A final partial group is filled up with zero bytes.
        unsigned char bytes[3] = {0, 0, 0};
        source.read(bytes, 3);
        unsigned char chars[4];
        encodeGroup(static_cast<uint32_t>(bytes[0]) << 16 | static_cast<uint32_t>(bytes[1]) << 8 | bytes[2], chars);
        write(chars, 4);
    }
    source.mReadPos = source.mSize;
}

void ZRByteBuffer::uuDecode(ZRByteBuffer& source)
{
    resize(0);
    source.rewind();
    // At most three bytes for every group of four characters begun.
    resize(3 * ((static_cast<unsigned long>(source.mSize) + 3) / 4));
    // Whole groups straight from the source's block while their bytes fit.
    const uint32_t room = mWritePos < mSize ? mSize - mWritePos : 0;
    const uint32_t whole = std::min(source.mSize / 4, room / 3);
    const unsigned char* text = source.mData;
    unsigned char* bytes = room > 0 ? mData + mWritePos : mData;
    for (uint32_t i = 0; i < whole; ++i, text += 4, bytes += 3) {
        const uint32_t v = kUU.placed[0][text[0]] + kUU.placed[1][text[1]] + kUU.placed[2][text[2]] +
                           kUU.placed[3][text[3]];
        bytes[0] = static_cast<unsigned char>(v >> 16);
        bytes[1] = static_cast<unsigned char>(v >> 8);
        bytes[2] = static_cast<unsigned char>(v);
    }
    source.mReadPos = 4 * whole;
    mWritePos += 3 * whole;
    while (!source.eos() && mWritePos < mSize) {
        unsigned char chars[4] = {0, 0, 0, 0};
        unsigned k = 0;
        do {
            source.read(chars + k, 1);
            ++k;
        } while (k < 4 && !source.eos());
        // Characters missing from a final partial group count as zero.
        uint32_t v = 0;
        for (unsigned i = 0; i < k; ++i)
            v += kUU.placed[i][chars[i]];
        const unsigned char group[3] = {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                        static_cast<unsigned char>(v)};
        write(const_cast<unsigned char*>(group), k - 1);
    }
    source.mReadPos = source.mSize;
}

int ZRAudio__bytesFromBits(int bits)
{
    switch (bits) {
    case 16:
        return 2;
    case 20:
    case 24:
        return 3;
    case 32:
        return 4;
    default:
        return 0;
    }
}
