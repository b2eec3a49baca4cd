// The byte buffer's 6-bit text coding: four characters for every group of
// three bytes, no lengths, no lines.
#include <algorithm>
#include <cstring>

#include "foundation/ZRByteBuffer.h"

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

// Three bytes into four characters; a group of fewer bytes is filled up
// with zero bytes and still gives four.
struct Encoding {
    static constexpr unsigned kIn = 3, kOut = 4;
    static void whole(const unsigned char* b, unsigned char* text)
    {
        const uint32_t group = static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]) << 8 | b[2];
        std::memcpy(text, kUU.pairs[group >> 12], 2);
        std::memcpy(text + 2, kUU.pairs[group & 4095], 2);
    }
    static unsigned partial(const unsigned char* b, unsigned n, unsigned char* text)
    {
        unsigned char bytes[3] = {0, 0, 0};
        std::memcpy(bytes, b, n);
        whole(bytes, text);
        return 4;
    }
};

// Four characters into three bytes; a group of k characters gives k - 1,
// the missing ones counting as zero.
struct Decoding {
    static constexpr unsigned kIn = 4, kOut = 3;
    static void whole(const unsigned char* text, unsigned char* bytes)
    {
        const uint32_t v =
            kUU.placed[0][text[0]] + kUU.placed[1][text[1]] + kUU.placed[2][text[2]] + kUU.placed[3][text[3]];
        bytes[0] = static_cast<unsigned char>(v >> 16);
        bytes[1] = static_cast<unsigned char>(v >> 8);
        bytes[2] = static_cast<unsigned char>(v);
    }
    static unsigned partial(const unsigned char* text, unsigned n, unsigned char* bytes)
    {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i)
            v += kUU.placed[i][text[i]];
        const unsigned char group[3] = {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                        static_cast<unsigned char>(v)};
        std::memcpy(bytes, group, n - 1);
        return n - 1;
    }
};

// What coding n units gives: kOut for every whole group and what the
// last, partial one gives.
template <typename Coding> unsigned long codedSize(unsigned long n)
{
    const unsigned long rest = n % Coding::kIn;
    unsigned char group[Coding::kOut];
    const unsigned char zeros[Coding::kIn] = {};
    return n / Coding::kIn * Coding::kOut + (rest > 0 ? Coding::partial(zeros, static_cast<unsigned>(rest), group) : 0);
}

// Codes the n units at from into the room units at to, group by group, up
// to the last group, which may be partial, or until the room is full: a
// group cut by the room gives what fits. Returns the units written.
template <typename Coding> uint32_t codeGroups(const unsigned char* from, uint32_t n, unsigned char* to, uint32_t room)
{
    const uint32_t whole = std::min(n / Coding::kIn, room / Coding::kOut);
    for (uint32_t i = 0; i < whole; ++i)
        Coding::whole(from + Coding::kIn * i, to + Coding::kOut * i);
    uint32_t written = Coding::kOut * whole;
    const uint32_t left = n - Coding::kIn * whole;
    if (left > 0 && written < room) {
        unsigned char group[Coding::kOut];
        const unsigned count = Coding::partial(from + Coding::kIn * whole, std::min(left, Coding::kIn), group);
        const uint32_t kept = std::min<uint32_t>(count, room - written);
        std::memcpy(to + written, group, kept);
        written += kept;
    }
    return written;
}

}  // namespace

unsigned char ZRByteBuffer::getUUCode(unsigned char value) const
{
    return uuCode(value);
}

unsigned char ZRByteBuffer::getUUDecode(unsigned char character) const
{
    return kUU.values[character];
}

// The coded length is known before coding, so an own block is allocated
// once at exactly that size; a caller's block keeps its size and takes what
// fits (none past its end, where its write position may stand).
template <typename Coding> void ZRByteBuffer::uuConvert(ZRByteBuffer& source)
{
    resize(0);
    source.rewind();
    resize(codedSize<Coding>(source.mSize));
    const uint32_t room = mWritePos < mSize ? mSize - mWritePos : 0;
    if (room > 0)
        mWritePos += codeGroups<Coding>(source.mData, source.mSize, mData + mWritePos, room);
    source.mReadPos = source.mSize;
}

void ZRByteBuffer::uuEncode(ZRByteBuffer& source)
{
    uuConvert<Encoding>(source);
}

void ZRByteBuffer::uuDecode(ZRByteBuffer& source)
{
    uuConvert<Decoding>(source);
}
