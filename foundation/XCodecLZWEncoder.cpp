#include "foundation/XCodecLZW.h"

#include <cstring>
#include <new>

#include "foundation/XCodecLZWStream.h"
#include "foundation/ZRByteBuffer.h"

using namespace xlzw;

namespace {

// Open addressing at a low load (3840 children in 65536 entries): every
// collision costs a mispredicted branch on the way along known strings,
// which outweighs the table's missing the first-level cache. An entry holds
// the child's code, and the child's key (byte << 12 | prefix code) stands
// beside it by code; since no child has a code below 256, 0 marks an empty
// entry.
constexpr uint32_t kHashBits = 16;
constexpr uint32_t kHashSize = 1u << kHashBits;

inline uint32_t hashKey(uint32_t prefixCode, uint32_t byte)
{
    return byte << 12 | prefixCode;
}

// Each byte moves the prefix codes to its own, scattered part of the table.
// The byte's share is ready before the prefix code is known, so finding the
// slot of the next string costs one operation once the last one is found.
inline uint32_t hashSlot(uint32_t prefixCode, uint32_t byte)
{
    return prefixCode ^ (byte * 2654435761u) >> (32 - kHashBits);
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
    if (mEncDictionary == nullptr) {
        mEncDictionary = new (std::nothrow) XEncodeDictionaryValue*[kDictionarySize];
        mEncChildHash = new (std::nothrow) uint16_t[kHashSize];
        mEncChildKey = new (std::nothrow) uint32_t[kDictionarySize];
        mEncLastChild = new (std::nothrow) uint16_t[kDictionarySize];
        if (mEncDictionary == nullptr || mEncChildHash == nullptr || mEncChildKey == nullptr ||
            mEncLastChild == nullptr) {
            delete[] mEncDictionary;
            delete[] mEncChildHash;
            delete[] mEncChildKey;
            mEncChildKey = nullptr;
            delete[] mEncLastChild;
            mEncDictionary = nullptr;
            mEncChildHash = nullptr;
            mEncLastChild = nullptr;
            return false;
        }
    }
    for (uint32_t i = 0; i < kDictionarySize; ++i)
        mEncDictionary[i] = nullptr;

    if (input.getSize() == 0)
        return true;
    if (!initDictionary_1_Encode())
        return false;

    // The string being matched is followed by its code: on a hit the hash
    // gives the next code without touching the nodes.
    InputCursor in = openInput(input);
    // Codes of text take about half its size; more grows the block.
    OutputCursor out = openOutput(output, input.getSize() / 4 * 3 + 64);
    XEncodeDictionaryValue* prefix = mEncDictionary[readInput(in)];
    uint32_t prefixCode = prefix->code;
    if (!encodeStrings(in, out, &prefixCode)) {
        completeEncodingLR(out);
        closeInput(in, input);
        removeDictionaryEncode();
        return false;
    }
    prefix = mEncDictionary[prefixCode];
    writeCodeLR(prefix->code, out);
    completeEncodingLR(out);
    closeInput(in, input);
    mEncInBits = in.bits;
    mEncInBitCount = static_cast<uint8_t>(in.count);
    removeDictionaryEncode();
    return true;
}

bool XCodecLZW::initDictionary_1_Encode()
{
    mEncCodeWidth = mEncInitialWidth;
    // All nodes of a call come from one block, so that the tree stays in
    // few cache lines; a slot takes its node from the block on first use.
    mEncNodePool = new (std::nothrow) XEncodeDictionaryValue[kDictionarySize];
    if (mEncNodePool == nullptr)
        return false;
    for (uint32_t code = 0; code < mEncLiteralCount; ++code) {
        XEncodeDictionaryValue* node = &mEncNodePool[code];
        node->value = code;
        node->code = code;
        mEncDictionary[code] = node;
    }
    for (uint32_t code = mEncLiteralCount; code < kDictionarySize; ++code)
        mEncDictionary[code] = nullptr;
    clearChildTables();
    mEncNextCode = mEncLiteralCount;
    return true;
}

void XCodecLZW::initDictionary_2_Encode()
{
    // The nodes from the literal count on lose their links when addNode
    // hands them out again, before any search can reach them; clearing them
    // here as well would only push the tables out of the cache.
    for (uint32_t code = 0; code < mEncLiteralCount; ++code) {
        mEncDictionary[code]->firstChild = nullptr;
        mEncDictionary[code]->nextSibling = nullptr;
    }
    clearChildTables();
    mEncNextCode = mEncLiteralCount;
    mEncCodeWidth = mEncInitialWidth;
}

// A node without children is its own last child, so that findNode takes
// the node that a new child follows without asking which case it is.
void XCodecLZW::clearChildTables()
{
    std::memset(mEncChildHash, 0, kHashSize * sizeof(uint16_t));
    for (uint32_t code = 0; code < kDictionarySize; ++code)
        mEncLastChild[code] = static_cast<uint16_t>(code);
    mEncMissKey = kNoKey;
}

void XCodecLZW::removeDictionaryEncode()
{
    for (uint32_t code = 0; code < kDictionarySize && mEncDictionary[code] != nullptr; ++code)
        mEncDictionary[code] = nullptr;
    delete[] mEncNodePool;
    mEncNodePool = nullptr;
}

// The body of encode from the second byte on, up to the code of the last
// string, which it leaves in *prefixCode. A function of its own with its
// own copies of the cursors, so that the compiler keeps what the walk along
// known strings needs in registers and the rest out of its way.
[[gnu::noinline]] bool XCodecLZW::encodeStrings(InputCursor& input, OutputCursor& output, uint32_t* prefixCode)
{
    OutputCursor out = output;
    // A reader of width 8 over whole bytes holds no bits between calls: the
    // walk starts from that, which lets the compiler fold it into byte loads.
    InputCursor in{input.at, input.end, 0, 0};
    uint32_t code = *prefixCode;
    bool done = true;
    while (!isEndInput(in)) {
        const unsigned int c = readInput(in);
        const uint32_t known = findChildCode(code, c);
        if (__builtin_expect(known != 0, 1)) {
            code = known;
            continue;
        }
        // Slot i holds the node of code i from the block: taken from there,
        // which spares reading the slot.
        XEncodeDictionaryValue* prefix = &mEncNodePool[code];
        XEncodeDictionaryValue* node = findNode(prefix, c);
        writeCodeLR(code, out);
        if (!addNode(prefix, node, c)) {
            done = false;
            break;
        }
        if (idDictionaryFull())
            initDictionary_2_Encode();
        code = c;
    }
    input = in;
    output = out;
    *prefixCode = code;
    return done;
}

// The code of the string prefix + byte, or 0 when the dictionary does not
// hold it (no string has code 0 but the byte 0 itself, which has no prefix).
// A miss leaves its key and the free entry it ended on for findNode and
// addNode, which ask about the same string next.
[[gnu::always_inline]] inline uint32_t XCodecLZW::findChildCode(uint32_t prefixCode, unsigned int byte)
{
    const uint32_t key = hashKey(prefixCode, byte);
    for (uint32_t slot = hashSlot(prefixCode, byte);; slot = (slot + 1) & (kHashSize - 1)) {
        const uint32_t code = mEncChildHash[slot];
        if (code == 0) {
            mEncMissKey = key;
            mEncMissSlot = slot;
            return 0;
        }
        if (mEncChildKey[code] == key)
            return code;
    }
}

// The child with this byte, else the last child, else prefix itself: what a
// walk over the children gives, found through the hash and the last-child
// table instead, without reading the nodes.
[[gnu::always_inline]] inline XEncodeDictionaryValue* XCodecLZW::findNode(XEncodeDictionaryValue* prefix, unsigned int byte)
{
    const uint32_t prefixCode = codeOf(prefix);
    if (hashKey(prefixCode, byte) != mEncMissKey) {
        uint32_t known = findChildCode(prefixCode, byte);
        if (known != 0)
            return mEncDictionary[known];
    }
    return &mEncNodePool[mEncLastChild[prefixCode]];
}

[[gnu::always_inline]] inline bool XCodecLZW::addNode(XEncodeDictionaryValue* prefix, XEncodeDictionaryValue* last, unsigned int byte)
{
    // An empty slot receives its node from the block, and a full one holds
    // that node already: either way the slot ends up with it.
    XEncodeDictionaryValue* node = &mEncNodePool[mEncNextCode];
    mEncDictionary[mEncNextCode] = node;
    node->value = byte;
    node->code = mEncNextCode;
    node->firstChild = nullptr;
    node->nextSibling = nullptr;
    // Whether the prefix had children is as good as random: the link is
    // chosen without a branch.
    XEncodeDictionaryValue* XEncodeDictionaryValue::*link =
        last == prefix ? &XEncodeDictionaryValue::firstChild : &XEncodeDictionaryValue::nextSibling;
    last->*link = node;
    const uint32_t prefixCode = codeOf(prefix);
    const uint32_t key = hashKey(prefixCode, byte);
    if (key != mEncMissKey)
        findChildCode(prefixCode, byte);
    mEncChildHash[mEncMissSlot] = static_cast<uint16_t>(mEncNextCode);
    mEncChildKey[mEncNextCode] = key;
    mEncMissKey = kNoKey;
    mEncLastChild[prefixCode] = static_cast<uint16_t>(mEncNextCode);
    ++mEncNextCode;
    if (mEncNextCode == (1u << mEncCodeWidth))
        ++mEncCodeWidth;
    return true;
}

// A node's code is its place in the block, which spares reading the node.
[[gnu::always_inline]] inline uint32_t XCodecLZW::codeOf(const XEncodeDictionaryValue* node) const
{
    return static_cast<uint32_t>(node - mEncNodePool);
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
    unsigned int byte = (input.bits >> input.count) & mEncHighestLiteral;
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
