#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ZRByteBuffer.h"
#include "foundation/ZRString.h"

namespace {

std::vector<unsigned char> written(const ZRByteBuffer& b)
{
    return std::vector<unsigned char>(b.getBuffer(), b.getBuffer() + b.getWritePosition());
}

std::vector<unsigned char> bytes(std::initializer_list<int> values)
{
    std::vector<unsigned char> out;
    for (int v : values)
        out.push_back(static_cast<unsigned char>(v));
    return out;
}

std::string asText(const ZRByteBuffer& b)
{
    return std::string(reinterpret_cast<const char*>(b.getBuffer()), b.getWritePosition());
}

} // namespace

TEST(ZRByteBufferTest, TypedValuesRoundTrip)
{
    ZRByteBuffer b;
    b << 0x01020304L << static_cast<short>(-2) << true << static_cast<unsigned char>(0xAB)
      << static_cast<signed char>(-1) << static_cast<unsigned short>(0xBEEF) << 0xFFFFFFFFUL << ZRString("ab");
    EXPECT_EQ(written(b), bytes({4, 3, 2, 1, 0xFE, 0xFF, 1, 0xAB, 0xFF, 0xEF, 0xBE, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0,
                                 0, 0, 'a', 'b', 0}));
    long l = 0;
    short s = 0;
    bool t = false;
    unsigned char uc = 0;
    signed char sc = 0;
    unsigned short us = 0;
    unsigned long ul = 0;
    ZRString str("junk");
    b >> l >> s >> t >> uc >> sc >> us >> ul >> str;
    EXPECT_EQ(l, 0x01020304L);
    EXPECT_EQ(s, -2);
    EXPECT_TRUE(t);
    EXPECT_EQ(uc, 0xAB);
    EXPECT_EQ(sc, -1);
    EXPECT_EQ(us, 0xBEEF);
    EXPECT_EQ(ul, 0xFFFFFFFFUL);
    EXPECT_STREQ(str, "ab");

    ZRByteBuffer negative;
    negative << -5L;
    long back = 0;
    negative >> back;
    EXPECT_EQ(back, -5);
}

TEST(ZRByteBufferTest, ReadsOfOddInput)
{
    unsigned char two[] = {2};
    ZRByteBuffer boolBuf(two, 1);
    bool flag = true;
    boolBuf >> flag;
    EXPECT_FALSE(flag);

    // Missing bytes at the end count as zero.
    unsigned char shortLong[] = {0x11, 0x22};
    ZRByteBuffer partial(shortLong, 2);
    long l = -1;
    partial >> l;
    EXPECT_EQ(l, 0x2211);
    EXPECT_TRUE(partial.eos());
    short s = -1;
    partial >> s;
    EXPECT_EQ(s, 0);

    // A stored string length beyond what remains gives an empty string and
    // consumes only the length.
    unsigned char tooLong[] = {9, 0, 0, 0, 'a', 'b'};
    ZRByteBuffer lying(tooLong, sizeof tooLong);
    ZRString str("junk");
    lying >> str;
    EXPECT_STREQ(str, "");
    EXPECT_EQ(lying.getRemaining(), 2u);

    unsigned char inner[] = {4, 0, 0, 0, 'a', 0, 'c', 0};
    ZRByteBuffer cut(inner, sizeof inner);
    cut >> str;
    EXPECT_STREQ(str, "a");
}

TEST(ZRByteBufferTest, NestedBuffers)
{
    ZRByteBuffer inner;
    inner << static_cast<unsigned char>(7) << static_cast<unsigned char>(8);
    ZRByteBuffer outer;
    outer << inner << static_cast<unsigned char>(9);
    EXPECT_EQ(written(outer), bytes({2, 0, 0, 0, 7, 8, 9}));

    ZRByteBuffer target(100);
    outer >> target;
    EXPECT_EQ(target.getSize(), 2u);
    EXPECT_EQ(target.getWritePosition(), 2u);
    EXPECT_EQ(target.getReadPosition(), 0u);
    EXPECT_EQ(written(target), bytes({7, 8}));

    unsigned char lie[] = {50, 0, 0, 0, 1};
    ZRByteBuffer lying(lie, sizeof lie);
    lying >> target;
    EXPECT_EQ(target.getSize(), 0u);

    // Into itself, and into a caller's block that is too small.
    unsigned char nested[] = {3, 0, 0, 0, 'x', 'y', 'z'};
    ZRByteBuffer self;
    self.write(nested, sizeof nested);
    self.rewind();
    self.forward(0);
    self >> self;
    EXPECT_EQ(asText(self), "xyz");

    unsigned char room[2] = {0, 0};
    ZRByteBuffer small(room, sizeof room);
    ZRByteBuffer source(nested, sizeof nested);
    source >> small;
    EXPECT_EQ(asText(small), "xy");
    EXPECT_TRUE(source.eos());

    ZRByteBuffer twice;
    twice << static_cast<unsigned char>(1) << static_cast<unsigned char>(2);
    twice << twice;
    EXPECT_EQ(written(twice), bytes({1, 2, 2, 0, 0, 0, 1, 2}));
}

TEST(ZRByteBufferTest, GrowthAndExternalBlocks)
{
    ZRByteBuffer b;
    std::vector<unsigned long> sizes;
    for (int i = 0; i < 31; ++i) {
        b << static_cast<unsigned char>(i);
        if (sizes.empty() || sizes.back() != b.getSize())
            sizes.push_back(b.getSize());
    }
    EXPECT_EQ(sizes, (std::vector<unsigned long>{2, 6, 14, 30, 62}));

    ZRByteBuffer three;
    three.write("abc", 3);
    EXPECT_EQ(three.getSize(), 6u);
    EXPECT_EQ(three.getWritePosition(), 3u);
    three.rewind();
    EXPECT_EQ(three.getRemaining(), 6u);
    unsigned char all[6];
    three.read(all, 6);
    EXPECT_EQ(std::vector<unsigned char>(all, all + 6), bytes({'a', 'b', 'c', 0, 0, 0}));

    unsigned char caller[4] = {0, 0, 0, 0};
    {
        ZRByteBuffer wrap(caller, sizeof caller);
        wrap.write("123456", 6);
        EXPECT_EQ(wrap.getSize(), 4u);
        EXPECT_EQ(wrap.getWritePosition(), 4u);
        wrap.resize(100);
        wrap.resizeAndKeep(100);
        EXPECT_EQ(wrap.getSize(), 4u);
    }  // must not release caller's memory (ASan would report it)
    EXPECT_EQ(std::string(reinterpret_cast<char*>(caller), 4), "1234");

    ZRByteBuffer nothing;
    nothing.write(static_cast<const char*>(nullptr), 5);
    EXPECT_EQ(nothing.getSize(), 0u);
}

// Whatever a block's size, kept bytes survive a change of size and the room
// behind them reads as zero, also where a larger block held bytes before.
TEST(ZRByteBufferTest, ResizeAndKeepAcrossBlockSizes)
{
    struct Case { unsigned long first, second, third; };
    const Case cases[] = {
        {100, 3u << 20, 5u << 20},              // heap, then a large block that grows
        {3u << 20, (1u << 20) + 77, 3u << 20},  // shrinks inside a page, grows again
        {3u << 20, 5000, 2u << 20},             // to the heap and back
        {4096, 4096 * 3, 10},
        {4096, 100, 4096},  // shrinks on the heap, grows again
    };
    for (const auto& c : cases) {
        ZRByteBuffer b(c.first);
        std::memset(b.getBuffer(), 0x5A, c.first);
        b.resizeAndKeep(c.second);
        b.resizeAndKeep(c.third);
        ASSERT_EQ(b.getSize(), c.third);
        const unsigned long kept = std::min({c.first, c.second, c.third});
        const unsigned char* block = b.getBuffer();
        unsigned long wrong = 0;
        for (unsigned long i = 0; i < c.third; ++i)
            wrong += block[i] != (i < kept ? 0x5A : 0);
        EXPECT_EQ(wrong, 0u) << c.first << " " << c.second << " " << c.third;
    }
}

// A write from the buffer's own block must survive the growth that
// replaces the block.
TEST(ZRByteBufferTest, WriteFromOwnBlock)
{
    ZRByteBuffer b;
    b.write("hello", 5);  // size 10
    b.write(b.getBuffer(), 5);
    b.write(b.getBuffer(), 10);  // 10 + 10 > 10: grows
    EXPECT_EQ(asText(b), "hellohellohellohello");
}

TEST(ZRByteBufferTest, PositionsAndPeek)
{
    unsigned char data[] = {1, 2, 3, 4, 5, 6};
    ZRByteBuffer b(data, sizeof data);
    b.forward(2);
    EXPECT_EQ(b.getReadPosition(), 2u);
    EXPECT_EQ(b.getWritePosition(), 2u);
    EXPECT_EQ(b.peek(0), 3);
    EXPECT_EQ(b.peek(3), 6);
    EXPECT_EQ(b.peek(b.getRemaining()), 0);
    b.forward(10);
    EXPECT_EQ(b.getReadPosition(), 6u);
    EXPECT_EQ(b.getWritePosition(), 6u);
    EXPECT_EQ(b.peek(0), 0);
    b.rewind(2);
    EXPECT_EQ(b.getReadPosition(), 4u);
    b.rewind(10);
    EXPECT_EQ(b.getReadPosition(), 0u);
    EXPECT_EQ(b.getWritePosition(), 0u);

    // Each of these moves one position only, and stops at the end.
    b.forwardRead(4);
    EXPECT_EQ(b.getReadPosition(), 4u);
    EXPECT_EQ(b.getWritePosition(), 0u);
    b.forwardWrite(3);
    EXPECT_EQ(b.getReadPosition(), 4u);
    EXPECT_EQ(b.getWritePosition(), 3u);
    b.forwardRead(5);
    b.forwardWrite(4);
    EXPECT_EQ(b.getReadPosition(), 6u);
    EXPECT_EQ(b.getWritePosition(), 6u);
    b.rewind(10);

    void* copy = nullptr;
    b.readAndAlloc(copy, 8);
    EXPECT_EQ(std::memcmp(copy, data, 6), 0);
    EXPECT_EQ(static_cast<unsigned char*>(copy)[7], 0);
    delete[] static_cast<unsigned char*>(copy);

    ZRByteBuffer owned(4);
    unsigned char* block = owned.releaseBuffer();
    EXPECT_EQ(owned.getBuffer(), nullptr);
    EXPECT_EQ(owned.getSize(), 0u);
    EXPECT_TRUE(owned.eos());
    owned.setBuffer(block, 4);
    EXPECT_TRUE(owned.isExternal());
    delete[] block;
}

// forward(n) is judged by what remains to be read, and then moves both
// positions by n: the write position may pass the end of the block.
TEST(ZRByteBufferTest, ForwardMovesBothPositions)
{
    struct Case { unsigned long read, write, n, readAfter, writeAfter; };
    const Case cases[] = {
        {0, 6, 4, 4, 10},  // the write position passes the end
        {4, 6, 2, 6, 8},   // exactly what remains
        {2, 2, 4, 6, 6},
        {2, 2, 5, 6, 6},   // more than remains: both to the end
        {3, 1, 3, 6, 4},
        {5, 0, 0, 5, 0},
    };
    for (const auto& c : cases) {
        unsigned char block[6] = {};
        ZRByteBuffer b(block, sizeof block);
        b.forwardWrite(c.write);
        b.forwardRead(c.read);
        b.forward(c.n);
        EXPECT_EQ(b.getReadPosition(), c.readAfter) << c.read << " " << c.write << " " << c.n;
        EXPECT_EQ(b.getWritePosition(), c.writeAfter) << c.read << " " << c.write << " " << c.n;
    }

    // Behind the end, a caller's block takes nothing and a block of our own
    // grows to twice its size and the bytes written, zeros in the gap.
    unsigned char room[16] = {'a', 'b', 'c', 'd', 'e', 'f', 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X'};
    ZRByteBuffer wrap(room, 6);
    wrap.forwardWrite(6);
    wrap.forward(4);
    wrap.write(const_cast<char*>("Z"), 1);
    wrap.write(static_cast<void*>(const_cast<char*>("Z")), 1);
    wrap << static_cast<unsigned char>('Z') << 7L;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(room), sizeof room), "abcdefXXXXXXXXXX");
    ZRByteBuffer outer;  // a nested buffer is written up to the end of its block
    outer << wrap;
    EXPECT_EQ(written(outer), bytes({6, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f'}));

    ZRByteBuffer owned;
    owned.write("abcdef", 6);  // size 12
    owned.forward(8);
    ASSERT_EQ(owned.getWritePosition(), 14u);
    owned.write("Z", 1);
    EXPECT_EQ(owned.getSize(), 26u);
    EXPECT_EQ(owned.getWritePosition(), 15u);
    EXPECT_EQ(written(owned), bytes({'a', 'b', 'c', 'd', 'e', 'f', 0, 0, 0, 0, 0, 0, 0, 0, 'Z'}));
}

TEST(ZRByteBufferTest, UUCoding)
{
    ZRByteBuffer b;
    EXPECT_EQ(b.getUUCode(36), '@');
    EXPECT_EQ(b.getUUCode(63), '#');
    EXPECT_EQ(b.getUUCode(10), 'A');
    EXPECT_EQ(b.getUUCode(37), 'a');
    EXPECT_EQ(b.getUUCode(64), 0);
    EXPECT_EQ(b.getUUDecode('+'), 255);
    EXPECT_EQ(b.getUUDecode('z'), 62);
    // Every character and every value, against the alphabet's ranges.
    for (int c = 0; c < 256; ++c) {
        int want = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : c == '@' ? 36
                 : c >= 'a' && c <= 'z' ? c - 'a' + 37 : c == '#' ? 63 : 255;
        ASSERT_EQ(b.getUUDecode(static_cast<unsigned char>(c)), want) << c;
        if (want != 255) {
            ASSERT_EQ(b.getUUCode(static_cast<unsigned char>(want)), c) << want;
        }
        if (c >= 64) {
            ASSERT_EQ(b.getUUCode(static_cast<unsigned char>(c)), 0) << c;
        }
    }

    struct Case { std::vector<unsigned char> raw; std::string text; };
    const Case cases[] = {
        {bytes({0x00, 0x10, 0x83}), "0123"},
        {bytes({0xFF, 0xFF, 0xFF}), "####"},
        {bytes({0x00}), "0000"},  // the partial group is filled with zero bytes
        {bytes({0xFC, 0x00}), "#000"},
        {bytes({0x00, 0x10, 0x83, 0xFC}), "0123#000"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        ZRByteBuffer source(c.raw.size());
        if (!c.raw.empty())
            source.write(const_cast<unsigned char*>(c.raw.data()), c.raw.size());
        ZRByteBuffer text;
        text.uuEncode(source);
        EXPECT_EQ(asText(text), c.text);
        EXPECT_EQ(text.getSize(), c.text.size());  // nothing behind the text
        EXPECT_EQ(source.getReadPosition(), source.getSize());
        EXPECT_EQ(source.getWritePosition(), 0u);
    }

    struct Dec { std::string text; std::vector<unsigned char> raw; };
    const Dec decodes[] = {
        {"0123", bytes({0x00, 0x10, 0x83})},  {"01", bytes({0x00})},        {"0", {}},
        {"0123#", bytes({0x00, 0x10, 0x83})}, {"012", bytes({0x00, 0x10})}, {"0123#0", bytes({0x00, 0x10, 0x83, 0xFC})},
    };
    for (const auto& d : decodes) {
        ZRByteBuffer source(reinterpret_cast<unsigned char*>(const_cast<char*>(d.text.data())), d.text.size());
        ZRByteBuffer raw;
        raw.uuDecode(source);
        EXPECT_EQ(written(raw), d.raw) << d.text;
        EXPECT_EQ(raw.getSize(), d.raw.size()) << d.text;
    }

    std::vector<unsigned char> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<unsigned char>(i * 7);
    ZRByteBuffer source(all.data(), all.size()), text, back;
    text.uuEncode(source);
    ZRByteBuffer exact(text.getBuffer(), text.getWritePosition());
    back.uuDecode(exact);
    EXPECT_EQ(std::vector<unsigned char>(back.getBuffer(), back.getBuffer() + 256), all);
}

// A caller's block takes the first characters or bytes that fit and nothing
// past them; the source is still read to its end.
TEST(ZRByteBufferTest, UUCodingIntoCallerMemory)
{
    using namespace std::string_literals;
    struct Case { bool encode; std::string in; size_t room; std::string out; };
    const Case cases[] = {
        {true, "\x00\x10\x83\xFF\xFF\xFF\x00"s, 6, "0123##"},   // 12 characters, 6 fit
        {true, "\x00\x10\x83\xFF"s, 4, "0123"},                   // the partial group falls off whole
        {true, "\xFC", 3, "#00"},                                 // a partial group cut inside
        {true, "\x00\x10\x83"s, 0, ""},
        {false, "0123####", 4, "\x00\x10\x83\xFF"s},
        {false, "0123###", 2, "\x00\x10"s},
        {false, "####01", 5, "\xFF\xFF\xFF\x00"s},    // all there is
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> in(c.in.begin(), c.in.end());
        // The destination's room, then guard bytes that must stay as they are.
        std::vector<unsigned char> memory(c.room + 8, 0xA5);
        ZRByteBuffer source(in.data(), in.size());
        ZRByteBuffer dest(memory.data(), c.room);
        if (c.encode)
            dest.uuEncode(source);
        else
            dest.uuDecode(source);
        EXPECT_EQ(dest.getSize(), c.room) << c.in;
        EXPECT_EQ(dest.getBuffer(), memory.data());
        EXPECT_EQ(std::string(memory.begin(), memory.begin() + dest.getWritePosition()), c.out) << c.in;
        EXPECT_EQ(std::vector<unsigned char>(memory.begin() + c.room, memory.end()),
                  std::vector<unsigned char>(8, 0xA5)) << c.in;
        EXPECT_TRUE(source.eos()) << c.in;
    }

    // A write position moved past the end of the block leaves no room.
    for (bool encode : {true, false}) {
        std::vector<unsigned char> memory(4 + 8, 0xA5);
        ZRByteBuffer dest(memory.data(), 4);
        dest.write("abc", 3);
        dest.forward(4);
        ASSERT_GT(dest.getWritePosition(), dest.getSize());
        std::vector<unsigned char> in(12, '0');
        ZRByteBuffer source(in.data(), in.size());
        if (encode)
            dest.uuEncode(source);
        else
            dest.uuDecode(source);
        EXPECT_EQ(std::string(memory.begin(), memory.begin() + 3), "abc");
        EXPECT_EQ(std::vector<unsigned char>(memory.begin() + 3, memory.end()), std::vector<unsigned char>(9, 0xA5));
    }
}

TEST(ZRByteBufferTest, BytesFromBits)
{
    const std::pair<int, int> cases[] = {{16, 2}, {20, 3}, {24, 3}, {32, 4}, {8, 0}, {0, 0}, {-16, 0}, {64, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ZRAudio__bytesFromBits(c.first), c.second) << c.first;
}
