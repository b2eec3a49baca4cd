#include "foundation/XCodecLZW.h"

#include <cstring>
#include <new>

#include "foundation/XCodecLZWStream.h"
#include "foundation/ZRByteBuffer.h"

using namespace xlzw;

namespace {

// The decoder adds each string one code after the encoder, so it resets one
// code earlier.
constexpr uint32_t kDecoderResetCode = kDictionarySize - 2;

// Short strings are copied as one chunk of this size, which may reach past
// their end; and the room that writing a string may need.
constexpr uint32_t kCopyChunk = 16;
constexpr unsigned long kStringRoom = kDictionarySize + kCopyChunk;

} // namespace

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
