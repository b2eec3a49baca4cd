#include "foundation/XCodecLZW.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/ZRByteBuffer.h"

namespace {

constexpr uint32_t kDictionarySize = 4096;
constexpr uint8_t kInitialWidth = 9;
constexpr uint8_t kMaxWidth = 12;
// The decoder adds each string one code after the encoder, so it resets one
// code earlier.
constexpr uint32_t kDecoderResetCode = kDictionarySize - 2;

// Short strings are copied as one chunk of this size, which may reach past
// their end; and the room that writing a string may need.
constexpr uint32_t kCopyChunk = 16;
constexpr unsigned long kStringRoom = kDictionarySize + kCopyChunk;

// Open addressing at a low load (3840 children in 65536 entries): every
// collision costs a mispredicted branch on the way along known strings,
// which outweighs the table's missing the first-level cache. An entry holds
// the child's code, and the child's key (byte << 12 | prefix code) stands
// beside it by code; since no child has a code below 256, 0 marks an empty
// entry.
constexpr uint32_t kHashBits = 16;
constexpr uint32_t kHashSize = 1u << kHashBits;

// Keys have 20 bits: this one matches none.
constexpr uint32_t kNoKey = ~0u;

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

XCodecLZW::XCodecLZW()
    : mEncNextCode(0), mEncOutBits(0), mEncOutBitCount(0), mEncInBits(0), mEncInBitCount(0),
      mEncInitialWidth(kInitialWidth), mEncCodeWidth(kInitialWidth), mEncLiteralCount(1u << (kInitialWidth - 1)),
      mEncHighestLiteral((1u << (kInitialWidth - 1)) - 1), mEncDictionary(nullptr), mDecNextCode(0),
      mDecOutBits(0), mDecInBits(0), mDecOutBitCount(0), mDecInBitCount(0), mDecInitialWidth(kInitialWidth),
      mDecCodeWidth(kInitialWidth), mDecLiteralCount(1u << (kInitialWidth - 1)),
      mDecHighestLiteral((1u << (kInitialWidth - 1)) - 1), mDecDictionary(nullptr), mEncChildHash(nullptr),
      mEncChildKey(nullptr), mEncLastChild(nullptr), mEncMissKey(kNoKey), mEncMissSlot(0), mEncNodePool(nullptr), mDecEntryPool(nullptr),
      mDecStringStart(nullptr), mDecStringLength(nullptr), mDecCurrentBegin(0), mDecPreviousBegin(0)
{
}

XCodecLZW::~XCodecLZW()
{
    delete[] mEncDictionary;
    delete[] mDecDictionary;
    delete[] mEncChildHash;
    delete[] mEncChildKey;
    delete[] mEncLastChild;
    delete[] mDecStringStart;
    delete[] mDecStringLength;
}

// ---- encoder ----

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

// ---- byte buffer access ----

XCodecLZW::InputCursor XCodecLZW::openInput(ZRByteBuffer& input)
{
    const unsigned char* block = input.getBuffer();
    return InputCursor{block + input.getReadPosition(), block + input.getSize(), 0, 0};
}

void XCodecLZW::closeInput(InputCursor cursor, ZRByteBuffer& input)
{
    input.forwardRead(static_cast<unsigned long>(cursor.at - (input.getBuffer() + input.getReadPosition())));
}

XCodecLZW::OutputCursor XCodecLZW::openOutput(ZRByteBuffer& output, unsigned long room)
{
    OutputCursor cursor{&output, output.getBuffer(), nullptr, nullptr, 0, 0, !output.isExternal()};
    // A write position past a caller's block leaves no room.
    cursor.at = cursor.block + std::min(output.getWritePosition(), output.getSize());
    cursor.end = cursor.block + output.getSize();
    if (static_cast<unsigned long>(cursor.end - cursor.at) < room)
        growOutput(cursor, room);
    return cursor;
}

// Room for at least room bytes behind the cursor, or false for a caller's
// block. The cursors stay in registers only while no call takes their
// address, hence the copy to and fro.
[[gnu::always_inline]] inline bool XCodecLZW::growOutput(OutputCursor& output, unsigned long room)
{
    if (!output.own)
        return false;
    output = grownOutput(output, room);
    return output.at != output.end;
}

XCodecLZW::OutputCursor XCodecLZW::grownOutput(OutputCursor output, unsigned long room)
{
    commitOutput(output);
    ZRByteBuffer& buffer = *output.buffer;
    const unsigned long position = buffer.getWritePosition();
    // Sizes stop at the 32-bit limit.
    const unsigned long limit = UINT32_MAX;
    if (position >= limit)
        return output;
    unsigned long wanted = 2 * buffer.getSize();
    if (wanted < position + room)
        wanted = position + room;
    if (wanted > limit)
        wanted = limit;
    buffer.resizeAndKeep(wanted);
    output.block = buffer.getBuffer();
    output.at = output.block + position;
    output.end = output.block + buffer.getSize();
    return output;
}

void XCodecLZW::commitOutput(OutputCursor output)
{
    ZRByteBuffer& buffer = *output.buffer;
    const unsigned long opened = std::min(buffer.getWritePosition(), buffer.getSize());
    buffer.forwardWrite(static_cast<unsigned long>(output.at - (output.block + opened)));
}

// ---- decoder ----

void XCodecLZW::decode(ZRByteBuffer& input, ZRByteBuffer& output)
{
    input.rewind();
    output.resize(0);
    mDecOutBits = 0;
    mDecOutBitCount = 0;
    mDecInBits = 0;
    mDecInBitCount = 0;
    if (mDecDictionary == nullptr) {
        mDecDictionary = new (std::nothrow) XDecodeDictionaryValue*[kDictionarySize];
        mDecStringStart = new (std::nothrow) uint32_t[kDictionarySize];
        mDecStringLength = new (std::nothrow) uint16_t[kDictionarySize];
        if (mDecDictionary == nullptr || mDecStringStart == nullptr || mDecStringLength == nullptr) {
            delete[] mDecDictionary;
            delete[] mDecStringStart;
            delete[] mDecStringLength;
            mDecDictionary = nullptr;
            mDecStringStart = nullptr;
            mDecStringLength = nullptr;
            return;
        }
    }
    mDecCurrentBegin = 0;
    mDecPreviousBegin = 0;
    for (uint32_t i = 0; i < kDictionarySize; ++i)
        mDecDictionary[i] = nullptr;

    if (input.getSize() == 0)
        return;
    if (!initDictionary_1_Decode())
        return;

    // A stream that ends inside its first code, or starts with a code that
    // no dictionary holds yet, decodes to nothing.
    if (input.getRemaining() * 8 < mDecCodeWidth) {
        removeDictionaryDecode();
        return;
    }
    InputCursor in = openInput(input);
    // Text comes out at about twice the size of its codes; more grows the block.
    OutputCursor out = openOutput(output, input.getSize() * 2 + kStringRoom);
    unsigned int previous = readCodeLR(in);
    if (previous > mDecHighestLiteral) {
        closeInput(in, input);
        removeDictionaryDecode();
        completeOutput(out);
        return;
    }
    unsigned int firstByte = writeString(previous, previous, 0, out);

    while (hasCode(in)) {
        unsigned int code = readCodeLR(in);
        if (code > mDecNextCode)
            break;
        firstByte = writeString(previous, code, firstByte, out);
        if (mDecNextCode == kDecoderResetCode) {
            initDictionary_2_Decode();
            if (hasCode(in)) {
                code = readCodeLR(in);
                // The encoder's first code after a reset is a single byte;
                // anything else would link entries into a cycle.
                if (code > mDecHighestLiteral)
                    break;
                firstByte = writeString(code, code, 0, out);
            }
        } else {
            addString(previous, firstByte);
        }
        previous = code;
    }
    closeInput(in, input);
    mDecInBits = in.bits;
    mDecInBitCount = static_cast<uint8_t>(in.count);
    removeDictionaryDecode();
    completeOutput(out);
}

bool XCodecLZW::initDictionary_1_Decode()
{
    mDecCodeWidth = mDecInitialWidth;
    mDecEntryPool = new (std::nothrow) XDecodeDictionaryValue[kDictionarySize];
    if (mDecEntryPool == nullptr)
        return false;
    for (uint32_t code = 0; code < kDictionarySize; ++code) {
        XDecodeDictionaryValue* entry = &mDecEntryPool[code];
        entry->value = code < mDecLiteralCount ? code : 0;
        mDecStringStart[code] = 0;
        mDecStringLength[code] = 1;
        mDecDictionary[code] = entry;
    }
    mDecNextCode = mDecLiteralCount;
    return true;
}

void XCodecLZW::initDictionary_2_Decode()
{
    for (uint32_t code = mDecLiteralCount; code < kDictionarySize; ++code)
        mDecDictionary[code]->link = nullptr;
    mDecNextCode = mDecLiteralCount;
    mDecCodeWidth = mDecInitialWidth;
}

void XCodecLZW::removeDictionaryDecode()
{
    for (uint32_t code = 0; code < kDictionarySize && mDecDictionary[code] != nullptr; ++code)
        mDecDictionary[code] = nullptr;
    delete[] mDecEntryPool;
    mDecEntryPool = nullptr;
}

[[gnu::always_inline]] inline bool XCodecLZW::hasCode(const InputCursor& input)
{
    return input.at < input.end || input.count >= mDecCodeWidth;
}

[[gnu::always_inline]] inline unsigned int XCodecLZW::readCodeLR(InputCursor& input)
{
    while (input.count < mDecCodeWidth) {
        input.bits = input.bits << 8 | (input.at < input.end ? *input.at++ : 0u);
        input.count += 8;
    }
    input.count -= mDecCodeWidth;
    unsigned int code = input.bits >> input.count;
    input.bits &= (1u << input.count) - 1;
    return code;
}

[[gnu::always_inline]] inline unsigned int XCodecLZW::writeString(unsigned int previous, unsigned int code,
                                                                  unsigned int firstByte, OutputCursor& output)
{
    // Room for the longest string first, so that what writeLink copies from
    // stays where it is.
    if (static_cast<unsigned long>(output.end - output.at) < kStringRoom)
        growOutput(output, kStringRoom);
    mDecPreviousBegin = mDecCurrentBegin;
    mDecCurrentBegin = static_cast<uint32_t>(output.at - output.block);
    unsigned int first = 0;
    if (code == mDecNextCode) {
        writeLink(mDecDictionary[previous], &first, output);
        writeOutput(firstByte, output);
    } else {
        writeLink(mDecDictionary[code], &first, output);
    }
    return first;
}

[[gnu::always_inline]] inline void XCodecLZW::writeLink(XDecodeDictionaryValue* entry, unsigned int* firstByte,
                                                        OutputCursor& output)
{
    if (entry->link == nullptr) {
        *firstByte = entry->value;
        writeOutput(entry->value, output);
        return;
    }
    // Every string already stands in the output where it was last written:
    // copying it from there spares following its links byte by byte.
    const uint32_t code = static_cast<uint32_t>(entry - mDecEntryPool);
    const uint32_t start = mDecStringStart[code];
    const uint32_t length = mDecStringLength[code];
    if (start + length <= static_cast<uint32_t>(output.at - output.block)) {
        *firstByte = output.block[start];
        copyBytes(output.block + start, length, output);
        return;
    }
    // Not there when a caller's block dropped it: follow the links, from the
    // last byte back to the first. Links always lead to lower codes, so a
    // string holds at most one byte per code.
    unsigned char bytes[kDictionarySize + kCopyChunk];
    uint32_t begin = kDictionarySize;
    for (; entry != nullptr && begin > 0; entry = entry->link)
        bytes[--begin] = static_cast<unsigned char>(entry->value);
    *firstByte = bytes[begin];
    copyBytes(bytes + begin, kDictionarySize - begin, output);
}

// The n bytes at from lie before the cursor or outside the block. In a
// block of our own, writeString left room for the longest string.
[[gnu::always_inline]] inline void XCodecLZW::copyBytes(const unsigned char* from, uint32_t n, OutputCursor& output)
{
    const unsigned long room = static_cast<unsigned long>(output.end - output.at);
    if (!output.own || room < kStringRoom) {
        const unsigned long count = n < room ? n : room;
        std::memmove(output.at, from, count);
        output.at += count;
        return;
    }
    if (n <= kCopyChunk) {
        // Most strings are short: one fixed copy, whose bytes past n are
        // written over by what follows or cleared at the end.
        unsigned char chunk[kCopyChunk];
        std::memcpy(chunk, from, kCopyChunk);
        std::memcpy(output.at, chunk, kCopyChunk);
    } else {
        std::memcpy(output.at, from, n);
    }
    output.at += n;
}

[[gnu::always_inline]] inline void XCodecLZW::addString(unsigned int previous, unsigned int byte)
{
    XDecodeDictionaryValue* entry = mDecDictionary[mDecNextCode];
    entry->value = byte;
    entry->link = mDecDictionary[previous];
    // The new string is the previous one and the first byte behind it.
    mDecStringStart[mDecNextCode] = mDecPreviousBegin;
    mDecStringLength[mDecNextCode] = static_cast<uint16_t>(mDecStringLength[previous] + 1);
    ++mDecNextCode;
    if (mDecNextCode + 1 == (1u << mDecCodeWidth) && mDecCodeWidth < kMaxWidth)
        ++mDecCodeWidth;
}

[[gnu::always_inline]] inline void XCodecLZW::writeOutput(unsigned int byte, OutputCursor& output)
{
    output.bits = output.bits << 8 | (byte & 0xFF);
    output.count += 8;
    while (output.count > 7) {
        output.count -= 8;
        if (output.at != output.end || growOutput(output, kStringRoom))
            *output.at++ = static_cast<unsigned char>(output.bits >> output.count);
        output.bits &= (1u << output.count) - 1;
    }
}

[[gnu::always_inline]] inline void XCodecLZW::completeOutput(OutputCursor& output)
{
    // Whole bytes only: nothing is ever left over. What the last copies
    // wrote past the end is cleared.
    output.bits = 0;
    output.count = 0;
    if (output.own) {
        const unsigned long room = static_cast<unsigned long>(output.end - output.at);
        std::memset(output.at, 0, room < kCopyChunk ? room : kCopyChunk);
    }
    commitOutput(output);
    mDecOutBits = 0;
    mDecOutBitCount = 0;
}
