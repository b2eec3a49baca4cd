#include "foundation/XCodecLZW.h"

#include <new>

#include "foundation/ZRByteBuffer.h"

namespace {

constexpr uint32_t kDictionarySize = 4096;
constexpr uint8_t kInitialWidth = 9;
constexpr uint8_t kMaxWidth = 12;
// The decoder adds each string one code after the encoder, so it resets one
// code earlier.
constexpr uint32_t kDecoderResetCode = kDictionarySize - 2;

} // namespace

XCodecLZW::XCodecLZW()
    : mEncNextCode(0), mEncOutBits(0), mEncOutBitCount(0), mEncInBits(0), mEncInBitCount(0),
      mEncInitialWidth(kInitialWidth), mEncCodeWidth(kInitialWidth), mEncLiteralCount(1u << (kInitialWidth - 1)),
      mEncHighestLiteral((1u << (kInitialWidth - 1)) - 1), mEncDictionary(nullptr), mDecNextCode(0),
      mDecOutBits(0), mDecInBits(0), mDecOutBitCount(0), mDecInBitCount(0), mDecInitialWidth(kInitialWidth),
      mDecCodeWidth(kInitialWidth), mDecLiteralCount(1u << (kInitialWidth - 1)),
      mDecHighestLiteral((1u << (kInitialWidth - 1)) - 1), mDecDictionary(nullptr)
{
}

XCodecLZW::~XCodecLZW()
{
    delete[] mEncDictionary;
    delete[] mDecDictionary;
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
        if (mEncDictionary == nullptr)
            return false;
    }
    for (uint32_t i = 0; i < kDictionarySize; ++i)
        mEncDictionary[i] = nullptr;

    if (input.getSize() == 0)
        return true;
    if (!initDictionary_1_Encode())
        return false;

    XEncodeDictionaryValue* prefix = mEncDictionary[readInput(input)];
    while (!isEndInput(input)) {
        unsigned int c = readInput(input);
        XEncodeDictionaryValue* node = findNode(prefix, c);
        if (node != prefix && node->value == c) {
            prefix = node;
            continue;
        }
        writeCodeLR(prefix->code, output);
        if (!addNode(prefix, node, c)) {
            removeDictionaryEncode();
            return false;
        }
        if (idDictionaryFull())
            initDictionary_2_Encode();
        prefix = mEncDictionary[c];
    }
    writeCodeLR(prefix->code, output);
    completeEncodingLR(output);
    removeDictionaryEncode();
    return true;
}

bool XCodecLZW::initDictionary_1_Encode()
{
    mEncCodeWidth = mEncInitialWidth;
    for (uint32_t code = 0; code < mEncLiteralCount; ++code) {
        auto* node = new (std::nothrow) XEncodeDictionaryValue;
        if (node == nullptr) {
            removeDictionaryEncode();
            return false;
        }
        node->value = code;
        node->code = code;
        mEncDictionary[code] = node;
    }
    for (uint32_t code = mEncLiteralCount; code < kDictionarySize; ++code)
        mEncDictionary[code] = nullptr;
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
    mEncNextCode = mEncLiteralCount;
    mEncCodeWidth = mEncInitialWidth;
}

void XCodecLZW::removeDictionaryEncode()
{
    for (uint32_t code = 0; code < kDictionarySize && mEncDictionary[code] != nullptr; ++code) {
        delete mEncDictionary[code];
        mEncDictionary[code] = nullptr;
    }
}

XEncodeDictionaryValue* XCodecLZW::findNode(XEncodeDictionaryValue* prefix, unsigned int byte)
{
    XEncodeDictionaryValue* node = prefix->firstChild;
    if (node == nullptr)
        return prefix;
    while (node->value != byte && node->nextSibling != nullptr)
        node = node->nextSibling;
    return node;
}

bool XCodecLZW::addNode(XEncodeDictionaryValue* prefix, XEncodeDictionaryValue* last, unsigned int byte)
{
    XEncodeDictionaryValue*& slot = mEncDictionary[mEncNextCode];
    if (slot == nullptr) {
        slot = new (std::nothrow) XEncodeDictionaryValue;
        if (slot == nullptr)
            return false;
    }
    XEncodeDictionaryValue* node = slot;
    node->value = byte;
    node->code = mEncNextCode;
    node->firstChild = nullptr;
    node->nextSibling = nullptr;
    if (last == prefix)
        prefix->firstChild = node;
    else
        last->nextSibling = node;
    ++mEncNextCode;
    if (mEncNextCode == (1u << mEncCodeWidth))
        ++mEncCodeWidth;
    return true;
}

bool XCodecLZW::idDictionaryFull()
{
    return mEncNextCode == kDictionarySize;
}

unsigned int XCodecLZW::readInput(ZRByteBuffer& input)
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

bool XCodecLZW::isEndInput(ZRByteBuffer& input)
{
    return mEncInBitCount < 8 && input.eos();
}

void XCodecLZW::writeCodeLR(unsigned int code, ZRByteBuffer& output)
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
        if (mDecDictionary == nullptr)
            return;
    }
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
    for (uint32_t code = 0; code < kDictionarySize; ++code) {
        auto* entry = new (std::nothrow) XDecodeDictionaryValue;
        if (entry == nullptr) {
            removeDictionaryDecode();
            return false;
        }
        entry->value = code < mDecLiteralCount ? code : 0;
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
    for (uint32_t code = 0; code < kDictionarySize && mDecDictionary[code] != nullptr; ++code) {
        delete mDecDictionary[code];
        mDecDictionary[code] = nullptr;
    }
}

bool XCodecLZW::hasCode(ZRByteBuffer& input)
{
    return !input.eos() || mDecInBitCount >= mDecCodeWidth;
}

unsigned int XCodecLZW::readCodeLR(ZRByteBuffer& input)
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

unsigned int XCodecLZW::writeString(unsigned int previous, unsigned int code, unsigned int firstByte,
                                    ZRByteBuffer& output)
{
    unsigned int first = 0;
    if (code == mDecNextCode) {
        writeLink(mDecDictionary[previous], &first, output);
        writeOutput(firstByte, output);
    } else {
        writeLink(mDecDictionary[code], &first, output);
    }
    return first;
}

void XCodecLZW::writeLink(XDecodeDictionaryValue* entry, unsigned int* firstByte, ZRByteBuffer& output)
{
    // Links always lead to lower codes, so a string holds at most one byte
    // per code.
    unsigned char bytes[kDictionarySize];
    uint32_t n = 0;
    for (; entry != nullptr && n < kDictionarySize; entry = entry->link)
        bytes[n++] = static_cast<unsigned char>(entry->value);
    *firstByte = n > 0 ? bytes[n - 1] : 0;
    while (n > 0)
        writeOutput(bytes[--n], output);
}

void XCodecLZW::addString(unsigned int previous, unsigned int byte)
{
    XDecodeDictionaryValue* entry = mDecDictionary[mDecNextCode];
    entry->value = byte;
    entry->link = mDecDictionary[previous];
    ++mDecNextCode;
    if (mDecNextCode + 1 == (1u << mDecCodeWidth) && mDecCodeWidth < kMaxWidth)
        ++mDecCodeWidth;
}

void XCodecLZW::writeOutput(unsigned int byte, ZRByteBuffer& output)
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
