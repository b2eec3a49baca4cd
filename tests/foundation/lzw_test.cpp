#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "foundation/XCodecLZW.h"
#include "foundation/ZRByteBuffer.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes encodeWith(XCodecLZW& codec, const Bytes& raw)
{
    ZRByteBuffer in(const_cast<unsigned char*>(raw.data()), raw.size()), out;
    EXPECT_TRUE(codec.encode(in, out));
    return Bytes(out.getBuffer(), out.getBuffer() + out.getWritePosition());
}

Bytes encode(const Bytes& raw)
{
    XCodecLZW codec;
    return encodeWith(codec, raw);
}

Bytes decode(const Bytes& stream)
{
    ZRByteBuffer in(const_cast<unsigned char*>(stream.data()), stream.size()), out;
    XCodecLZW codec;
    codec.decode(in, out);
    return Bytes(out.getBuffer(), out.getBuffer() + out.getWritePosition());
}

Bytes fromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

// n bytes of noise.
Bytes noiseOf(std::mt19937& rng, size_t n)
{
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<unsigned char>(rng());
    return out;
}

// Words drawn from vocabulary until there are at least size bytes.
template <size_t N> Bytes wordsOf(std::mt19937& rng, const char* const (&vocabulary)[N], size_t size)
{
    Bytes out;
    while (out.size() < size) {
        const char* w = vocabulary[rng() % N];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    }
    return out;
}

// Packs codes most significant bit first, the widths the coder uses.
Bytes pack(const std::vector<std::pair<unsigned, unsigned>>& codes)
{
    Bytes out;
    uint32_t bits = 0;
    unsigned count = 0;
    for (auto [code, width] : codes) {
        bits = bits << width | code;
        count += width;
        while (count >= 8) {
            count -= 8;
            out.push_back(static_cast<unsigned char>(bits >> count));
        }
        bits &= (1u << count) - 1;
    }
    if (count > 0)
        out.push_back(static_cast<unsigned char>(bits << (8 - count)));
    return out;
}

// Reads the encoder's codes back, following its width rule (the width grows
// when the next code reaches a power of two; reset after code 4095).
std::vector<unsigned> unpack(const Bytes& stream, size_t inputSize, std::vector<unsigned>* widths)
{
    std::vector<unsigned> codes;
    unsigned width = 9, next = 256;
    uint64_t bits = 0;
    unsigned count = 0;
    size_t pos = 0;
    while (true) {
        while (count < width && pos < stream.size()) {
            bits = bits << 8 | stream[pos++];
            count += 8;
        }
        if (count < width)
            break;
        count -= width;
        codes.push_back(static_cast<unsigned>(bits >> count) & ((1u << width) - 1));
        widths->push_back(width);
        bits &= (1ull << count) - 1;
        if (codes.size() > inputSize)
            break;
        // every code but the last adds an entry
        ++next;
        if (next == (1u << width))
            ++width;
        if (next == 4096) {
            next = 256;
            width = 9;
        }
    }
    return codes;
}

// The format as plainly as it can be written: a map from (string code, byte)
// to code, widths growing when the next code reaches a power of two, and a
// silent reset once code 4095 is given out.
Bytes plainEncode(const Bytes& raw)
{
    std::vector<std::pair<unsigned, unsigned>> codes;
    if (raw.empty())
        return {};
    std::map<std::pair<unsigned, unsigned>, unsigned> dictionary;
    unsigned next = 256, width = 9, prefix = raw[0];
    for (size_t i = 1; i < raw.size(); ++i) {
        auto known = dictionary.find({prefix, raw[i]});
        if (known != dictionary.end()) {
            prefix = known->second;
            continue;
        }
        codes.push_back({prefix, width});
        dictionary[{prefix, raw[i]}] = next++;
        if (next == (1u << width))
            ++width;
        if (next == 4096) {
            dictionary.clear();
            next = 256;
            width = 9;
        }
        prefix = raw[i];
    }
    codes.push_back({prefix, width});
    return pack(codes);
}

} // namespace

TEST(XCodecLZWTest, KnownStreams)
{
    struct Case { std::string in; Bytes out; };
    const Case cases[] = {
        {"", {}},
        {"A", {0x20, 0x80}},
        {"ABABABA", {0x20, 0x90, 0xA0, 0x10, 0x20}},
        {"TOBEORNOTTOBEORTOBEORNOT",
         {0x2A, 0x13, 0xC8, 0x44, 0x52, 0x79, 0x48, 0x9C, 0x4F, 0x2A, 0x40, 0x20, 0x50, 0x48, 0x4C, 0x0E, 0x0B,
          0x07}},
        {std::string(20, 'A'), pack({{65, 9}, {256, 9}, {257, 9}, {258, 9}, {259, 9}, {259, 9}})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(fromText(c.in)), c.out) << c.in;
        EXPECT_EQ(decode(c.out), fromText(c.in)) << c.in;
    }
}

// Inputs that reach every width, several resets and strings of every
// length, against the plain coder; and back.
TEST(XCodecLZWTest, MatchesThePlainCoder)
{
    std::mt19937 rng(2024);
    std::vector<Bytes> inputs;
    Bytes noise = noiseOf(rng, 40000);
    inputs.push_back(noise);
    Bytes few(60000);  // 17 values: long strings, many resets
    for (auto& b : few)
        b = static_cast<unsigned char>(rng() % 17 * 8);
    inputs.push_back(few);
    Bytes runs;
    while (runs.size() < 100000)
        runs.insert(runs.end(), rng() % 3000, static_cast<unsigned char>(rng() % 4));
    inputs.push_back(runs);
    const char* vocabulary[] = {"on ", "the ", "one ", "other ", "hand, ", "an ", "and ", "\n"};
    Bytes text = wordsOf(rng, vocabulary, 80000);
    inputs.push_back(text);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Bytes stream = encode(inputs[i]);
        EXPECT_EQ(stream, plainEncode(inputs[i])) << "input " << i;
        EXPECT_EQ(decode(stream), inputs[i]) << "input " << i;
    }
}

TEST(XCodecLZWTest, RandomInputAcrossResets)
{
    std::mt19937 rng(1234);
    Bytes raw = noiseOf(rng, 20000);
    Bytes stream = encode(raw);
    EXPECT_EQ(decode(stream), raw);

    std::vector<unsigned> widths;
    std::vector<unsigned> codes = unpack(stream, raw.size(), &widths);
    int resets = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        ASSERT_LE(widths[i], 12u);
        if (i > 0 && widths[i] == 9 && widths[i - 1] == 12) {
            ++resets;
            EXPECT_LT(codes[i], 256u) << i;  // first code after a reset is a byte
        }
    }
    EXPECT_GE(resets, 3);
}

TEST(XCodecLZWTest, RoundTripsOfShapedInput)
{
    std::mt19937 rng(99);
    std::vector<Bytes> inputs;
    inputs.push_back(Bytes(100000, 'x'));  // long runs: strings up to the longest
    const char* vocabulary[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dog. "};
    Bytes words = wordsOf(rng, vocabulary, 200000);
    inputs.push_back(words);
    Bytes twoSymbols(50000);
    for (auto& b : twoSymbols)
        b = (rng() & 1) ? 'a' : 'b';
    inputs.push_back(twoSymbols);
    for (const auto& raw : inputs)
        EXPECT_EQ(decode(encode(raw)), raw) << raw.size();
}

TEST(XCodecLZWTest, OneCodecServesManyCalls)
{
    XCodecLZW codec;
    for (int round = 0; round < 3; ++round) {
        Bytes raw = fromText("round " + std::to_string(round) + " abcabcabcabc");
        ZRByteBuffer in(raw.data(), raw.size()), packed, back;
        ASSERT_TRUE(codec.encode(in, packed));
        ZRByteBuffer exact(packed.getBuffer(), packed.getWritePosition());
        codec.decode(exact, back);
        EXPECT_EQ(Bytes(back.getBuffer(), back.getBuffer() + back.getWritePosition()), raw);
    }
}

// A caller's block that is too small keeps the first bytes of the output.
TEST(XCodecLZWTest, DecodeIntoASmallCallerBlock)
{
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "abcab" + std::to_string(i % 7);
    const Bytes raw = fromText(text);
    Bytes stream = encode(raw);
    for (size_t room : {1u, 10u, 97u, 1000u}) {
        Bytes block(room, 0xEE);
        ZRByteBuffer in(stream.data(), stream.size()), out(block.data(), block.size());
        XCodecLZW codec;
        codec.decode(in, out);
        EXPECT_EQ(out.getWritePosition(), room);
        EXPECT_EQ(block, Bytes(raw.begin(), raw.begin() + static_cast<long>(room))) << room;
    }
}

// A generation of the dictionary is 3840 codes in exactly 5408 bytes; the
// first code behind it must be a single byte, or decoding stops there.
TEST(XCodecLZWTest, CodeAfterAResetMustBeAByte)
{
    std::mt19937 rng(7);
    Bytes raw = noiseOf(rng, 20000);
    const Bytes stream = encode(raw);
    const Bytes firstGeneration = decode(Bytes(stream.begin(), stream.begin() + 5408));
    ASSERT_FALSE(firstGeneration.empty());
    ASSERT_EQ(Bytes(raw.begin(), raw.begin() + static_cast<long>(firstGeneration.size())), firstGeneration);

    Bytes patched = stream;
    patched[5408] = 0x96;  // first 9 bits: 300
    patched[5409] &= 0x7F;   // ninth bit 0
    EXPECT_EQ(decode(patched), firstGeneration);
}

// Literal codes whose count puts the decoder's next free code where wanted,
// then one code around it at the width the encoder would use there, then a
// literal 'Z' that shows whether decoding went on. Each string the literals
// add is two bytes: a literal and the one after it.
TEST(XCodecLZWTest, CodesAroundTheNextFreeCode)
{
    auto widthAt = [](unsigned encoderNext) { return encoderNext < 512 ? 9u : encoderNext < 1024 ? 10u
                                                   : encoderNext < 2048 ? 11u : 12u; };
    auto literal = [](unsigned i) { return (i * 37 + 11) & 0xFF; };
    for (unsigned n : {1u, 2u, 255u, 256u, 767u, 768u, 1791u, 1792u}) {
        const unsigned next = 255 + n;  // the decoder's next code when code n + 1 is read
        for (int offset : {-1, 0, 1}) {
            std::vector<std::pair<unsigned, unsigned>> codes;
            Bytes expected;
            for (unsigned i = 0; i < n; ++i) {
                codes.push_back({literal(i), widthAt(256 + i)});
                expected.push_back(static_cast<unsigned char>(literal(i)));
            }
            const unsigned code = next + offset;
            codes.push_back({code, widthAt(256 + n)});
            codes.push_back({'Z', widthAt(257 + n)});
            if (offset <= 0) {
                const unsigned first = code < 256 ? code : offset == 0 ? literal(n - 1) : literal(code - 256);
                expected.push_back(static_cast<unsigned char>(first));
                if (code >= 256)
                    expected.push_back(static_cast<unsigned char>(literal(code - 255 - (offset == 0))));
                expected.push_back('Z');
            }
            EXPECT_EQ(decode(pack(codes)), expected) << n << " literals, code " << code;
        }
    }
}

// 24 or 56 codes of 9 bits fill whole bytes; one more byte is too short
// for a code and is read with zero bits behind it: 0x2A gives 84, 'T'.
// Streams of these lengths are read ahead of their codes up to their end.
Bytes literalsThenAShortByte(unsigned n, Bytes* decoded)
{
    std::vector<std::pair<unsigned, unsigned>> codes;
    for (unsigned i = 0; i < n; ++i) {
        codes.push_back({'A' + i % 26, 9});
        decoded->push_back(static_cast<unsigned char>('A' + i % 26));
    }
    decoded->push_back('T');
    Bytes stream = pack(codes);
    stream.push_back(0x2A);
    return stream;
}

TEST(XCodecLZWTest, InvalidStreams)
{
    struct Case { const char* what; Bytes stream; Bytes out; };
    Bytes shortOut, longOut;
    const Bytes shortStream = literalsThenAShortByte(24, &shortOut);
    const Bytes longStream = literalsThenAShortByte(56, &longOut);
    const Case cases[] = {
        {"empty", {}, {}},
        {"ends inside the first code", {0x20}, {}},
        {"first code above the literals", pack({{300, 9}}), {}},
        {"first code is 256", pack({{256, 9}, {65, 9}}), {}},
        {"second code above 256", pack({{65, 9}, {300, 9}, {66, 9}}), {'A'}},
        {"second code is the next code", pack({{65, 9}, {256, 9}}), {'A', 'A', 'A'}},
        {"a short last byte after 24 codes", shortStream, shortOut},
        {"a short last byte after 56 codes", longStream, longOut},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.stream), c.out) << c.what;
        // A caller's block with room to spare receives the same.
        Bytes block(c.out.size() + 64, 0xEE);
        ZRByteBuffer in(const_cast<unsigned char*>(c.stream.data()), c.stream.size()), out(block.data(), block.size());
        XCodecLZW codec;
        codec.decode(in, out);
        EXPECT_EQ(Bytes(block.begin(), block.begin() + static_cast<long>(out.getWritePosition())), c.out) << c.what;
    }
}

// Coding writes straight into the output's block: a caller's block keeps
// what fits and nothing behind it changes, and in a block of our own all
// bytes behind the write position stay zero. Both calls read their input
// to its end.
TEST(XCodecLZWTest, OutputBlocks)
{
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += "abcab" + std::to_string(i % 13) + (i % 3 ? " xyzzy" : " q");
    const Bytes raw = fromText(text);
    const Bytes stream = encode(raw);
    ASSERT_GT(stream.size(), 20u);

    for (size_t room : {size_t{1}, size_t{7}, stream.size() - 1, stream.size() + 40}) {
        Bytes block(room, 0xEE);
        ZRByteBuffer in(const_cast<unsigned char*>(raw.data()), raw.size()), out(block.data(), block.size());
        XCodecLZW codec;
        EXPECT_TRUE(codec.encode(in, out));
        EXPECT_TRUE(in.eos());
        const size_t kept = std::min(room, stream.size());
        EXPECT_EQ(out.getWritePosition(), kept) << room;
        Bytes expected(stream.begin(), stream.begin() + static_cast<long>(kept));
        expected.resize(room, 0xEE);
        EXPECT_EQ(block, expected) << room;
    }
    {
        Bytes block(raw.size() + 40, 0xEE);
        ZRByteBuffer in(const_cast<unsigned char*>(stream.data()), stream.size()), out(block.data(), block.size());
        XCodecLZW codec;
        codec.decode(in, out);
        EXPECT_TRUE(in.eos());
        Bytes expected = raw;
        expected.resize(block.size(), 0xEE);
        EXPECT_EQ(out.getWritePosition(), raw.size());
        EXPECT_EQ(block, expected);
    }

    std::mt19937 rng(5);
    Bytes noise = noiseOf(rng, 30000);
    for (const Bytes& input : {raw, noise, Bytes(70000, 'x')}) {
        XCodecLZW codec;
        ZRByteBuffer in(const_cast<unsigned char*>(input.data()), input.size()), packed, back;
        ASSERT_TRUE(codec.encode(in, packed));
        ZRByteBuffer exact(packed.getBuffer(), packed.getWritePosition());
        codec.decode(exact, back);
        EXPECT_TRUE(exact.eos());
        for (const ZRByteBuffer* b : {&packed, &back}) {
            unsigned char* behind = b->getBuffer() + b->getWritePosition();
            const Bytes rest(behind, b->getBuffer() + b->getSize());
            EXPECT_EQ(rest, Bytes(rest.size(), 0)) << input.size();
        }
        EXPECT_EQ(Bytes(back.getBuffer(), back.getBuffer() + back.getWritePosition()), input);
    }
}

// A caller's block whose write position was moved past its end takes
// nothing, and nothing behind it changes.
TEST(XCodecLZWTest, OutputPositionPastACallerBlock)
{
    const Bytes raw = fromText("abcabcabcabcabcabc");
    const Bytes stream = encode(raw);
    for (bool encoding : {true, false}) {
        Bytes memory(32, 0xEE);
        ZRByteBuffer out(memory.data(), 8);
        out.forwardWrite(8);
        out.forward(6);
        ASSERT_EQ(out.getWritePosition(), 14u);
        const Bytes& from = encoding ? raw : stream;
        ZRByteBuffer in(const_cast<unsigned char*>(from.data()), from.size());
        XCodecLZW codec;
        if (encoding)
            EXPECT_TRUE(codec.encode(in, out));
        else
            codec.decode(in, out);
        EXPECT_EQ(memory, Bytes(32, 0xEE)) << encoding;
        EXPECT_EQ(out.getWritePosition(), 14u) << encoding;
    }
}

// A call whose output cannot grow ends with std::bad_alloc after a few
// resets, leaving what it added in the tables; the codec must then code as
// a fresh one does. Run in a child whose address space is bounded just
// above what it holds, once the codec has its tables.
int codeAfterACallCutShort()
{
    std::mt19937 rng(3);
    Bytes noise = noiseOf(rng, 1u << 20);
    Bytes small = noiseOf(rng, 20000);
    XCodecLZW codec;
    encodeWith(codec, fromText("warm"));
    unsigned long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit before{};
    getrlimit(RLIMIT_AS, &before);
    // Only the soft limit, which can be raised again.
    const rlimit limited{pages * 4096 + (200u << 10), before.rlim_max};
    bool cut = false;
    setrlimit(RLIMIT_AS, &limited);
    try {
        encodeWith(codec, noise);
    } catch (const std::bad_alloc&) {
        cut = true;
    }
    setrlimit(RLIMIT_AS, &before);
    return cut && encodeWith(codec, small) == plainEncode(small) ? 0 : 1;
}

TEST(XCodecLZWTest, CallCutShortByMemoryLeavesNoTrace)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve address space of their own";
#endif
    EXPECT_EXIT(std::exit(codeAfterACallCutShort()), ::testing::ExitedWithCode(0), "");
}
