#include "foundation/XCodecLZW.h"

#include <cstring>

#include "foundation/XCodecLZWStream.h"
#include "foundation/ZRByteBuffer.h"

using namespace xlzw;

namespace {

// Open addressing at a low load (3840 strings in 16384 nodes, 128 KiB): a
// collision costs a mispredicted branch on the way along known strings.
constexpr uint32_t kNodeBits = 14;
constexpr uint32_t kNodeCount = 1u << kNodeBits;
constexpr uint32_t kCodeMask = kDictionarySize - 1;

// A string's key: its last byte above the code of the string before it.
inline uint32_t keyOf(uint32_t prefixCode, uint32_t byte)
{
    return byte << 12 | prefixCode;
}

// A node's place is the sum of a product of the prefix code and one of the
// byte, so that every bit of either moves it: bytes that share their low
// bits or codes that differ in one spread as well as any others. The
// product of a code is kept in its node and the byte's is ready early, so
// that on the way along known strings the next place is one addition away
// from the node just found.
inline uint32_t codeHash(uint32_t code)
{
    return code * 2654435761u;
}

inline uint32_t byteHash(uint32_t byte)
{
    return byte * 0x85EBCA77u;
}

inline uint32_t slotOf(uint32_t prefixHash, uint32_t byte)
{
    return (prefixHash + byteHash(byte)) >> (32 - kNodeBits);
}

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
    writeCodeLR(prefixCode, out);
    completeEncodingLR(out);
    closeInput(in, input);
    mEncInBits = static_cast<uint32_t>(in.bits);
    mEncInBitCount = static_cast<uint8_t>(in.count);
    return true;
}

// Single bytes need no node: their code is the byte.
bool XCodecLZW::initDictionary_1_Encode()
{
    if (!allocatedOnce(mEncDictionary, kNodeCount))
        return false;
    initDictionary_2_Encode();
    return true;
}

void XCodecLZW::initDictionary_2_Encode()
{
    std::memset(static_cast<void*>(mEncDictionary), 0, kNodeCount * sizeof(XEncodeDictionaryValue));
    mEncNextCode = mEncLiteralCount;
    mEncCodeWidth = mEncInitialWidth;
}

// The body of encode from the second byte on, up to the code of the last
// string, which it leaves in *prefixCode. A function of its own with its
// own copies of the cursors, so that the compiler keeps what the walk along
// known strings needs in registers and the rest out of its way.
[[gnu::noinline]] void XCodecLZW::encodeStrings(InputCursor& input, OutputCursor& output, uint32_t* prefixCode)
{
    OutputCursor out = output;
    // A reader of width 8 over whole bytes holds no bits between calls: the
    // walk starts from that, which lets the compiler fold it into byte loads.
    InputCursor in{input.at, input.end, 0, 0};
    uint32_t code = *prefixCode;
    uint32_t hash = codeHash(code);
    while (!isEndInput(in)) {
        const unsigned int c = readInput(in);
        XEncodeDictionaryValue* node = findNode(code, hash, c);
        if (__builtin_expect(node->keyAndCode != 0, 1)) {
            code = node->keyAndCode & kCodeMask;
            hash = node->codeHash;
            continue;
        }
        writeCodeLR(code, out);
        addNode(node, code, c);
        if (idDictionaryFull())
            initDictionary_2_Encode();
        code = c;
        hash = codeHash(c);
    }
    input = in;
    output = out;
    *prefixCode = code;
}

// The node of the string prefix + byte, or the free node where it belongs;
// prefixHash is codeHash(prefixCode).
[[gnu::always_inline]] inline XEncodeDictionaryValue* XCodecLZW::findNode(uint32_t prefixCode, uint32_t prefixHash,
                                                                          unsigned int byte)
{
    const uint32_t key = keyOf(prefixCode, byte);
    for (uint32_t slot = slotOf(prefixHash, byte);; slot = (slot + 1) & (kNodeCount - 1)) {
        XEncodeDictionaryValue* node = &mEncDictionary[slot];
        if (node->keyAndCode >> 12 == key || node->keyAndCode == 0)
            return node;
    }
}

// The free node that findNode gave receives the next code.
[[gnu::always_inline]] inline void XCodecLZW::addNode(XEncodeDictionaryValue* node, uint32_t prefixCode,
                                                      unsigned int byte)
{
    node->keyAndCode = keyOf(prefixCode, byte) << 12 | mEncNextCode;
    node->codeHash = codeHash(mEncNextCode);
    ++mEncNextCode;
    if (mEncNextCode == (1u << mEncCodeWidth))
        ++mEncCodeWidth;
}

[[gnu::always_inline]] inline bool XCodecLZW::idDictionaryFull()
{
    return mEncNextCode == kDictionarySize;
}

[[gnu::always_inline]] inline unsigned int XCodecLZW::readInput(InputCursor& input)
{
    // Fewer than 8 bits held: one byte more makes a whole one.
    if (input.count < 8) {
        input.bits = input.bits << 8 | (input.at < input.end ? *input.at++ : 0u);
        input.count += 8;
    }
    input.count -= 8;
    unsigned int byte = static_cast<unsigned int>(input.bits >> input.count) & mEncHighestLiteral;
    input.bits &= (1u << input.count) - 1;
    return byte;
}

[[gnu::always_inline]] inline bool XCodecLZW::isEndInput(const InputCursor& input)
{
    return input.count < 8 && input.at >= input.end;
}

[[gnu::always_inline]] inline void XCodecLZW::writeCodeLR(unsigned int code, OutputCursor& output)
{
    output.bits = output.bits << mEncCodeWidth | code;
    output.count += mEncCodeWidth;
    // Under 8 bits were held, so a code completes one or two bytes: with
    // room for four in a block of our own, whose bytes behind the position
    // are ours to clear, they are stored at once without asking how many.
    if (output.own && output.end - output.at >= 4) {
        const uint32_t aligned = output.bits << (32 - output.count);
        output.at[0] = static_cast<unsigned char>(aligned >> 24);
        output.at[1] = static_cast<unsigned char>(aligned >> 16);
        output.at[2] = static_cast<unsigned char>(aligned >> 8);
        output.at[3] = static_cast<unsigned char>(aligned);
        output.at += output.count >> 3;
        output.count &= 7;
        // The bits above the count are left: every later use shifts them out.
        return;
    }
    while (output.count > 7) {
        output.count -= 8;
        // A caller's block that is full keeps what fits.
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
