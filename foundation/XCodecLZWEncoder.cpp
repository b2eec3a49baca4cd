#include "foundation/XCodecLZW.h"

#include <cstring>

#include "foundation/XCodecLZWStream.h"
#include "foundation/ZRByteBuffer.h"

using namespace xlzw;

namespace {

// Strings of two bytes, every string's first step, stand in a table of all
// 65536 pairs of bytes, so that the step after a string ends needs no hash
// and its entry can be read before it is known to be needed. An entry holds
// the string's tag and the generation of the dictionary that added it: a
// reset moves to the next generation instead of clearing the table.
constexpr uint32_t kPairCount = 1u << 16;
constexpr uint32_t kGenerationLimit = 1u << 20;

// Longer strings: open addressing in nodes of 4 bytes, at a low load (at
// most 3840 strings in 32768 nodes, 128 KiB): on the way along known strings
// a step costs one load and two operations, and the branch that ends a
// string is seldom followed by a second one for a collision. The next node
// of a probe is almost always in the same cache line.
constexpr uint32_t kNodeBits = 15;
constexpr uint32_t kNodeCount = 1u << kNodeBits;
constexpr uint32_t kTagMask = kDictionarySize - 1;

// A string's tag is its code times an odd factor, modulo 4096: one to one.
constexpr uint32_t kTagFactor = 2654435761u & kTagMask;

constexpr uint32_t inverseFactor(uint32_t factor)
{
    // Each step doubles the number of correct low bits.
    uint32_t inverse = factor;
    for (int i = 0; i < 4; ++i)
        inverse *= 2 - factor * inverse;
    return inverse & kTagMask;
}
constexpr uint32_t kCodeFactor = inverseFactor(kTagFactor);
static_assert((kTagFactor * kCodeFactor & kTagMask) == 1, "tags must map back to codes");

inline uint32_t tagOf(uint32_t code)
{
    return code * kTagFactor & kTagMask;
}

inline uint32_t codeOf(uint32_t tag)
{
    return tag * kCodeFactor & kTagMask;
}

inline uint32_t keyOf(uint32_t prefixTag, uint32_t byte)
{
    return byte << 12 | prefixTag;
}

// A string's place follows from its prefix's place and its byte, not from
// the prefix's tag: the tag is known only once the prefix's node has been
// loaded, its place before that, so the lookups of one string do not wait
// on each other and run ahead along the bytes. A prefix gives its children
// a base, its place spread one to one; the byte's spread is ready before
// the prefix is found.
inline uint32_t slotOf(uint32_t base, uint32_t byte)
{
    return base ^ (byte * 2654435761u) >> (32 - kNodeBits);
}

// Times three, so that a byte and its repeat do not lead back to the
// place they started from, nor two bytes in either order to one place.
inline uint32_t nodeBaseOf(uint32_t slot)
{
    return slot * 3 & (kNodeCount - 1);
}

inline uint32_t pairBaseOf(uint32_t first, uint32_t second)
{
    return (first << 8 | second) * 2654435761u >> (32 - kNodeBits);
}

// Input taken in blocks whose codes are given room once.
constexpr long kBlock = 64 * 1024;

} // namespace

bool XCodecLZW::encode(ZRByteBuffer& input, ZRByteBuffer& output)
{
    input.rewind();
    output.resize(0);
    mEncOutBits = 0;
    mEncOutBitCount = 0;
    mEncInBits = 0;
    mEncInBitCount = 0;
    if (!initDictionary_1_Encode())
        return false;
    if (input.getSize() == 0)
        return true;

    InputCursor in = openInput(input);
    // Codes of text take about half its size, of random bytes a third more,
    // of long runs next to nothing: a block that starts small grows without
    // a copy.
    OutputCursor out = openOutput(output, input.getSize() / 8 + 64);
    uint32_t prefixCode = readInput(in);
    encodeStrings(in, out, &prefixCode);
    writeCodeLR(prefixCode, mEncCodeWidth, out);
    completeEncodingLR(out);
    closeInput(in, input);
    return true;
}

// Single bytes need no node: their code is the byte. A call starts a
// generation of its own, whatever an earlier call left in the tables; after
// a call that never came back (its output could not grow), the generations
// in the pairs are not known, and they are cleared.
bool XCodecLZW::initDictionary_1_Encode()
{
    if (!allocatedOnce(mEncDictionary, kNodeCount) || !allocatedOnce(mEncPairs, kPairCount))
        return false;
    if (mEncGeneration == 0)
        std::memset(mEncPairs, 0, kPairCount * sizeof(uint32_t));
    EncoderDictionary dictionary{mEncDictionary, mEncPairs, mEncGeneration, 0};
    initDictionary_2_Encode(dictionary);
    mEncGeneration = dictionary.generation;
    mEncNextCode = dictionary.nextCode;
    mEncCodeWidth = static_cast<uint8_t>(codeWidthOf(dictionary));
    return true;
}

// Clearing the whole node table at once measured faster than clearing only
// the nodes in use, one scattered store each.
void XCodecLZW::initDictionary_2_Encode(EncoderDictionary& dictionary)
{
    std::memset(static_cast<void*>(dictionary.nodes), 0, kNodeCount * sizeof(XEncodeDictionaryValue));
    if (++dictionary.generation == kGenerationLimit) {
        std::memset(dictionary.pairs, 0, kPairCount * sizeof(uint32_t));
        dictionary.generation = 1;
    }
    dictionary.nextCode = kLiteralCount;
}

// Codes are as wide as the next code takes: 9 bits up to 511, 12 from 2048.
[[gnu::always_inline]] inline unsigned XCodecLZW::codeWidthOf(const EncoderDictionary& dictionary)
{
    return 32 - static_cast<unsigned>(__builtin_clz(dictionary.nextCode));
}

// The body of encode from the second byte on, up to the code of the last
// string, which it leaves in *prefixCode.
[[gnu::noinline]] void XCodecLZW::encodeStrings(InputCursor& input, OutputCursor& output, uint32_t* prefixCode)
{
    EncoderDictionary dictionary{mEncDictionary, mEncPairs, mEncGeneration, mEncNextCode};
    // Unknown until the walk comes back.
    mEncGeneration = 0;
    uint32_t code = *prefixCode;
    // The base of the open string's children, while it is longer than a byte.
    uint32_t base = 0;
    while (!isEndInput(input)) {
        InputCursor block{input.at, input.end - input.at > kBlock ? input.at + kBlock : input.end, 0, 0};
        // A code takes 12 bits at most, and one byte of input at least; a
        // code is stored as eight bytes.
        const long room = (block.end - block.at) * 3 / 2 + 8;
        if (output.own && (output.end - output.at >= room || growOutput(output, static_cast<unsigned long>(room))) &&
            output.end - output.at >= room)
            code = encodeBlock<true>(block, code, base, dictionary, output);
        else
            code = encodeBlock<false>(block, code, base, dictionary, output);
        input.at = block.end;
    }
    *prefixCode = code;
    mEncGeneration = dictionary.generation;
    mEncNextCode = dictionary.nextCode;
    mEncCodeWidth = static_cast<uint8_t>(codeWidthOf(dictionary));
}

// Codes the strings of one block of input, the first one continuing the
// string of prefixCode, and returns the code of the last one, which the
// block leaves open. While a string is one byte long, its step is in the
// table of pairs; after that, in the nodes. Every step also reads the pair
// of the byte and the one after it: should the string end at that byte,
// that pair is the next string's first step, and its entry is at hand.
template <bool inRoom>
[[gnu::always_inline]] inline uint32_t XCodecLZW::encodeBlock(InputCursor& input, uint32_t prefixCode,
                                                              uint32_t& childBase, EncoderDictionary& dictionary,
                                                              OutputCursor& output)
{
    InputCursor in = input;
    OutputCursor out = output;
    EncoderDictionary known = dictionary;
    if (isEndInput(in))
        return prefixCode;
    unsigned int c = readInput(in);
    // The open string: its first byte while it is one byte long, else its tag.
    uint32_t first = prefixCode;
    uint32_t tag = tagOf(prefixCode);
    uint32_t pair = prefixCode < kLiteralCount ? pairOf(known, first, c) : 0;
    bool single = prefixCode < kLiteralCount;
    uint32_t base = childBase;
    for (;;) {
        if (single) {
            const unsigned int after = isEndInput(in) ? 0 : *in.at;
            const uint32_t ahead = pairOf(known, c, after);
            if (isKnownPair(known, pair)) {
                tag = pair & kTagMask;
                base = pairBaseOf(first, c);
                single = false;
            } else {
                writeCode<inRoom>(first, known, out);
                uint32_t& added = pairOf(known, first, c);
                addPair(known, added);
                if (idDictionaryFull(known))
                    initDictionary_2_Encode(known);
                // The pair just added may be the one read ahead.
                pair = &added == &pairOf(known, c, after) ? added : ahead;
                first = c;
            }
            if (isEndInput(in))
                break;
            c = readInput(in);
            if (single)
                continue;
        }
        const unsigned int after = isEndInput(in) ? 0 : *in.at;
        uint32_t ahead = pairOf(known, c, after);
        // Loaded here, before the branch that ends the string: left to
        // itself, the compiler moves the load behind it, onto the path that
        // waits for it.
        asm("" : "+r"(ahead));
        const uint32_t slot = findNode(known, base, tag, c);
        XEncodeDictionaryValue* node = &known.nodes[slot];
        if (__builtin_expect(node->keyAndTag != 0, 1)) {
            tag = node->keyAndTag & kTagMask;
            base = nodeBaseOf(slot);
        } else {
            writeCode<inRoom>(codeOf(tag), known, out);
            addNode(known, node, tag, c);
            if (idDictionaryFull(known))
                initDictionary_2_Encode(known);
            first = c;
            pair = ahead;
            single = true;
        }
        if (isEndInput(in))
            break;
        c = readInput(in);
    }
    input = in;
    output = out;
    dictionary = known;
    childBase = base;
    return single ? first : codeOf(tag);
}

template <bool inRoom>
[[gnu::always_inline]] inline void XCodecLZW::writeCode(unsigned int code, const EncoderDictionary& dictionary,
                                                        OutputCursor& output)
{
    if (inRoom)
        writeCodeInRoom(code, codeWidthOf(dictionary), output);
    else
        writeCodeLR(code, codeWidthOf(dictionary), output);
}

[[gnu::always_inline]] inline uint32_t& XCodecLZW::pairOf(const EncoderDictionary& dictionary, unsigned int first,
                                                          unsigned int second)
{
    return dictionary.pairs[first << 8 | second];
}

[[gnu::always_inline]] inline bool XCodecLZW::isKnownPair(const EncoderDictionary& dictionary, uint32_t pair)
{
    return pair >> 12 == dictionary.generation;
}

// The pair receives the next code.
[[gnu::always_inline]] inline void XCodecLZW::addPair(EncoderDictionary& dictionary, uint32_t& pair)
{
    pair = dictionary.generation << 12 | tagOf(dictionary.nextCode);
    ++dictionary.nextCode;
}

// The place of the string prefix + byte, or of the free node where it
// belongs. Most strings are found at their first place, which is tried
// apart from the rest of the probe.
[[gnu::always_inline]] inline uint32_t XCodecLZW::findNode(const EncoderDictionary& dictionary, uint32_t base,
                                                           uint32_t prefixTag, unsigned int byte)
{
    const uint32_t key = keyOf(prefixTag, byte);
    uint32_t slot = slotOf(base, byte);
    if (__builtin_expect(dictionary.nodes[slot].keyAndTag >> 12 == key, 1))
        return slot;
    while (dictionary.nodes[slot].keyAndTag != 0) {
        slot = (slot + 1) & (kNodeCount - 1);
        if (dictionary.nodes[slot].keyAndTag >> 12 == key)
            break;
    }
    return slot;
}

// The free node that findNode gave receives the next code.
[[gnu::always_inline]] inline void XCodecLZW::addNode(EncoderDictionary& dictionary, XEncodeDictionaryValue* node,
                                                      uint32_t prefixTag, unsigned int byte)
{
    node->keyAndTag = keyOf(prefixTag, byte) << 12 | tagOf(dictionary.nextCode);
    ++dictionary.nextCode;
}

[[gnu::always_inline]] inline bool XCodecLZW::idDictionaryFull(const EncoderDictionary& dictionary)
{
    return dictionary.nextCode == kDictionarySize;
}

// A reader of width 8 over whole bytes never holds bits: it reads bytes.
[[gnu::always_inline]] inline unsigned int XCodecLZW::readInput(InputCursor& input)
{
    return *input.at++;
}

[[gnu::always_inline]] inline bool XCodecLZW::isEndInput(const InputCursor& input)
{
    return input.at == input.end;
}

// Under 8 bits are held before a code, so the held bits and the code fit a
// word with room to spare: it is stored whole, bits first, and the cursor
// moves past the bytes completed. What lies behind them is zero, and the
// bits above the count are left: every later use shifts them out.
[[gnu::always_inline]] inline void XCodecLZW::writeCodeInRoom(unsigned int code, unsigned width, OutputCursor& output)
{
    output.bits = output.bits << width | code;
    output.count += width;
    const uint64_t aligned = __builtin_bswap64(output.bits << (64 - output.count));
    std::memcpy(output.at, &aligned, sizeof aligned);
    output.at += output.count >> 3;
    output.count &= 7;
}

// The same, a byte at a time while a byte is complete; a caller's block
// that is full keeps what fits.
[[gnu::always_inline]] inline void XCodecLZW::writeCodeLR(unsigned int code, unsigned width, OutputCursor& output)
{
    output.bits = output.bits << width | code;
    output.count += width;
    while (output.count > 7) {
        output.count -= 8;
        if (output.at != output.end || growOutput(output, 4096))
            *output.at++ = static_cast<unsigned char>(output.bits >> output.count);
        output.bits &= (1u << output.count) - 1;
    }
}

[[gnu::always_inline]] inline void XCodecLZW::completeEncodingLR(OutputCursor& output)
{
    if (output.count > 0 && (output.at != output.end || growOutput(output, 1)))
        *output.at++ = static_cast<unsigned char>(output.bits << (8 - output.count));
    output.bits = 0;
    output.count = 0;
    commitOutput(output);
    mEncOutBits = 0;
    mEncOutBitCount = 0;
}
