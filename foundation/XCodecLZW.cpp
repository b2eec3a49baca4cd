#include "foundation/XCodecLZW.h"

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

// Open addressing at under half load (3840 children in 8192 entries); an
// entry holds the child's code in its top 12 bits and the key (prefix code
// << 8 | byte) in its low 20, and since no child has a code below 256, 0
// marks an empty entry.
constexpr uint32_t kHashBits = 13;
constexpr uint32_t kHashSize = 1u << kHashBits;
constexpr uint32_t kKeyMask = (1u << 20) - 1;

// Keys have 20 bits: this one matches none.
constexpr uint32_t kNoKey = ~0u;

inline uint32_t hashKey(uint32_t prefixCode, uint32_t byte)
{
    return prefixCode << 8 | byte;
}

inline uint32_t hashSlot(uint32_t key)
{
    return (key * 2654435761u) >> (32 - kHashBits);
}

} // namespace

XCodecLZW::XCodecLZW()
    : mEncNextCode(0), mEncOutBits(0), mEncOutBitCount(0), mEncInBits(0), mEncInBitCount(0),
      mEncInitialWidth(kInitialWidth), mEncCodeWidth(kInitialWidth), mEncLiteralCount(1u << (kInitialWidth - 1)),
      mEncHighestLiteral((1u << (kInitialWidth - 1)) - 1), mEncDictionary(nullptr), mDecNextCode(0),
      mDecOutBits(0), mDecInBits(0), mDecOutBitCount(0), mDecInBitCount(0), mDecInitialWidth(kInitialWidth),
      mDecCodeWidth(kInitialWidth), mDecLiteralCount(1u << (kInitialWidth - 1)),
      mDecHighestLiteral((1u << (kInitialWidth - 1)) - 1), mDecDictionary(nullptr), mEncChildHash(nullptr),
      mEncLastChild(nullptr), mEncMissKey(kNoKey), mEncMissSlot(0), mEncNodePool(nullptr), mDecEntryPool(nullptr),
      mDecStringStart(nullptr), mDecStringLength(nullptr), mDecCurrentBegin(0), mDecPreviousBegin(0)
{
}

XCodecLZW::~XCodecLZW()
{
    delete[] mEncDictionary;
    delete[] mDecDictionary;
    delete[] mEncChildHash;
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
        mEncChildHash = new (std::nothrow) uint32_t[kHashSize];
        mEncLastChild = new (std::nothrow) uint16_t[kDictionarySize];
        if (mEncDictionary == nullptr || mEncChildHash == nullptr || mEncLastChild == nullptr) {
            delete[] mEncDictionary;
            delete[] mEncChildHash;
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
    XEncodeDictionaryValue* prefix = mEncDictionary[readInput(input)];
    uint32_t prefixCode = prefix->code;
    while (!isEndInput(input)) {
        unsigned int c = readInput(input);
        uint32_t known = findChildCode(prefixCode, c);
        if (known != 0) {
            prefixCode = known;
            continue;
        }
        prefix = mEncDictionary[prefixCode];
        XEncodeDictionaryValue* node = findNode(prefix, c);
        writeCodeLR(prefixCode, output);
        if (!addNode(prefix, node, c)) {
            removeDictionaryEncode();
            return false;
        }
        if (idDictionaryFull())
            initDictionary_2_Encode();
        prefixCode = c;
    }
    prefix = mEncDictionary[prefixCode];
    writeCodeLR(prefix->code, output);
    completeEncodingLR(output);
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
    std::memset(mEncChildHash, 0, kHashSize * sizeof(uint32_t));
    std::memset(mEncLastChild, 0, kDictionarySize * sizeof(uint16_t));
    mEncMissKey = kNoKey;
    mEncNextCode = mEncLiteralCount;
    return true;
}

void XCodecLZW::initDictionary_2_Encode()
{
    for (uint32_t code = 0; code < kDictionarySize; ++code) {
        if (mEncDictionary[code] != nullptr) {
            mEncDictionary[code]->firstChild = nullptr;
            mEncDictionary[code]->nextSibling = nullptr;
        }
    }
    std::memset(mEncChildHash, 0, kHashSize * sizeof(uint32_t));
    std::memset(mEncLastChild, 0, kDictionarySize * sizeof(uint16_t));
    mEncMissKey = kNoKey;
    mEncNextCode = mEncLiteralCount;
    mEncCodeWidth = mEncInitialWidth;
}

void XCodecLZW::removeDictionaryEncode()
{
    for (uint32_t code = 0; code < kDictionarySize && mEncDictionary[code] != nullptr; ++code)
        mEncDictionary[code] = nullptr;
    delete[] mEncNodePool;
    mEncNodePool = nullptr;
}

// The code of the string prefix + byte, or 0 when the dictionary does not
// hold it (no string has code 0 but the byte 0 itself, which has no prefix).
// A miss leaves its key and the free entry it ended on for findNode and
// addNode, which ask about the same string next.
[[gnu::always_inline]] inline uint32_t XCodecLZW::findChildCode(uint32_t prefixCode, unsigned int byte)
{
    const uint32_t key = hashKey(prefixCode, byte);
    for (uint32_t slot = hashSlot(key);; slot = (slot + 1) & (kHashSize - 1)) {
        uint32_t entry = mEncChildHash[slot];
        if (entry == 0) {
            mEncMissKey = key;
            mEncMissSlot = slot;
            return 0;
        }
        if ((entry & kKeyMask) == key)
            return entry >> 20;
    }
}

// The child with this byte, else the last child, else prefix itself: what a
// walk over the children gives, found through the hash and the last-child
// table instead, without reading the nodes.
[[gnu::always_inline]] inline XEncodeDictionaryValue* XCodecLZW::findNode(XEncodeDictionaryValue* prefix, unsigned int byte)
{
    const uint32_t prefixCode = codeOf(prefix);
    const uint16_t last = mEncLastChild[prefixCode];
    if (last == 0)
        return prefix;
    if (hashKey(prefixCode, byte) != mEncMissKey) {
        uint32_t known = findChildCode(prefixCode, byte);
        if (known != 0)
            return mEncDictionary[known];
    }
    return mEncDictionary[last];
}

[[gnu::always_inline]] inline bool XCodecLZW::addNode(XEncodeDictionaryValue* prefix, XEncodeDictionaryValue* last, unsigned int byte)
{
    XEncodeDictionaryValue*& slot = mEncDictionary[mEncNextCode];
    if (slot == nullptr)
        slot = &mEncNodePool[mEncNextCode];
    XEncodeDictionaryValue* node = slot;
    node->value = byte;
    node->code = mEncNextCode;
    node->firstChild = nullptr;
    node->nextSibling = nullptr;
    if (last == prefix)
        prefix->firstChild = node;
    else
        last->nextSibling = node;
    const uint32_t prefixCode = codeOf(prefix);
    const uint32_t key = hashKey(prefixCode, byte);
    if (key != mEncMissKey)
        findChildCode(prefixCode, byte);
    mEncChildHash[mEncMissSlot] = mEncNextCode << 20 | key;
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

[[gnu::always_inline]] inline unsigned int XCodecLZW::readInput(ZRByteBuffer& input)
{
    while (mEncInBitCount < 8) {
        unsigned char b = 0;
        input.read(&b, 1);
        mEncInBits = mEncInBits << 8 | b;
        mEncInBitCount = static_cast<uint8_t>(mEncInBitCount + 8);
    }
    mEncInBitCount = static_cast<uint8_t>(mEncInBitCount - 8);
    unsigned int byte = (mEncInBits >> mEncInBitCount) & mEncHighestLiteral;
    mEncInBits &= (1u << mEncInBitCount) - 1;
    return byte;
}

[[gnu::always_inline]] inline bool XCodecLZW::isEndInput(ZRByteBuffer& input)
{
    return mEncInBitCount < 8 && input.eos();
}

[[gnu::always_inline]] inline void XCodecLZW::writeCodeLR(unsigned int code, ZRByteBuffer& output)
{
    mEncOutBits = mEncOutBits << mEncCodeWidth | code;
    mEncOutBitCount = static_cast<uint8_t>(mEncOutBitCount + mEncCodeWidth);
    while (mEncOutBitCount > 7) {
        mEncOutBitCount = static_cast<uint8_t>(mEncOutBitCount - 8);
        output << static_cast<unsigned char>(mEncOutBits >> mEncOutBitCount);
        mEncOutBits &= (1u << mEncOutBitCount) - 1;
    }
}

void XCodecLZW::completeEncodingLR(ZRByteBuffer& output)
{
    if (mEncOutBitCount > 0)
        output << static_cast<unsigned char>(mEncOutBits << (8 - mEncOutBitCount));
    mEncOutBits = 0;
    mEncOutBitCount = 0;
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
    unsigned int previous = readCodeLR(input);
    if (previous > mDecHighestLiteral) {
        removeDictionaryDecode();
        return;
    }
    unsigned int firstByte = writeString(previous, previous, 0, output);

    while (hasCode(input)) {
        unsigned int code = readCodeLR(input);
        if (code > mDecNextCode)
            break;
        firstByte = writeString(previous, code, firstByte, output);
        if (mDecNextCode == kDecoderResetCode) {
            initDictionary_2_Decode();
            if (hasCode(input)) {
                code = readCodeLR(input);
                // The encoder's first code after a reset is a single byte;
                // anything else would link entries into a cycle.
                if (code > mDecHighestLiteral)
                    break;
                firstByte = writeString(code, code, 0, output);
            }
        } else {
            addString(previous, firstByte);
        }
        previous = code;
    }
    removeDictionaryDecode();
    completeOutput(output);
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

[[gnu::always_inline]] inline bool XCodecLZW::hasCode(ZRByteBuffer& input)
{
    return !input.eos() || mDecInBitCount >= mDecCodeWidth;
}

[[gnu::always_inline]] inline unsigned int XCodecLZW::readCodeLR(ZRByteBuffer& input)
{
    while (mDecInBitCount < mDecCodeWidth) {
        unsigned char b = 0;
        input.read(&b, 1);
        mDecInBits = mDecInBits << 8 | b;
        mDecInBitCount = static_cast<uint8_t>(mDecInBitCount + 8);
    }
    mDecInBitCount = static_cast<uint8_t>(mDecInBitCount - mDecCodeWidth);
    unsigned int code = mDecInBits >> mDecInBitCount;
    mDecInBits &= (1u << mDecInBitCount) - 1;
    return code;
}

[[gnu::always_inline]] inline unsigned int XCodecLZW::writeString(unsigned int previous, unsigned int code,
                                                                  unsigned int firstByte, ZRByteBuffer& output)
{
    mDecPreviousBegin = mDecCurrentBegin;
    mDecCurrentBegin = static_cast<uint32_t>(output.getWritePosition());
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
                                                        ZRByteBuffer& output)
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
    if (start + length <= output.getWritePosition()) {
        *firstByte = output.getBuffer()[start];
        output.write(output.getBuffer() + start, length);
        return;
    }
    // Not there when a caller's block dropped it: follow the links, from the
    // last byte back to the first. Links always lead to lower codes, so a
    // string holds at most one byte per code.
    unsigned char bytes[kDictionarySize];
    uint32_t begin = kDictionarySize;
    for (; entry != nullptr && begin > 0; entry = entry->link)
        bytes[--begin] = static_cast<unsigned char>(entry->value);
    *firstByte = bytes[begin];
    output.write(bytes + begin, kDictionarySize - begin);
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

[[gnu::always_inline]] inline void XCodecLZW::writeOutput(unsigned int byte, ZRByteBuffer& output)
{
    mDecOutBits = mDecOutBits << 8 | (byte & 0xFF);
    mDecOutBitCount = static_cast<uint8_t>(mDecOutBitCount + 8);
    while (mDecOutBitCount > 7) {
        mDecOutBitCount = static_cast<uint8_t>(mDecOutBitCount - 8);
        output << static_cast<unsigned char>(mDecOutBits >> mDecOutBitCount);
        mDecOutBits &= (1u << mDecOutBitCount) - 1;
    }
}

void XCodecLZW::completeOutput(ZRByteBuffer&)
{
    // Whole bytes only: nothing is ever left over.
    mDecOutBits = 0;
    mDecOutBitCount = 0;
}
