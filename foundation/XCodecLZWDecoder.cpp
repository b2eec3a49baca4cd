#include "foundation/XCodecLZW.h"

#include <cstring>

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
    if (input.getSize() == 0)
        return;
    if (!initDictionary_1_Decode())
        return;

    // A stream that ends inside its first code, or starts with a code that
    // no dictionary holds yet, decodes to nothing.
    InputCursor in = openInput(input);
    if (input.getRemaining() * 8 < mDecCodeWidth) {
        closeInput(in, input);
        return;
    }
    unsigned int code = readCodeLR(in);
    if (code > mDecHighestLiteral) {
        closeInput(in, input);
        return;
    }
    // Text comes out at about twice the size of its codes; more grows the
    // block, which is mapped, so room never written costs nothing.
    OutputCursor out = openOutput(output, input.getSize() * 2 + kStringRoom);
    XDecodeDictionaryValue previous{};
    bool room = writeString(code, &previous, out);

    while (room && hasCode(in)) {
        code = readCodeLR(in);
        if (code > mDecNextCode)
            break;
        XDecodeDictionaryValue current{};
        room = writeString(code, &current, out);
        if (mDecNextCode == kDecoderResetCode) {
            initDictionary_2_Decode();
            if (room && hasCode(in)) {
                code = readCodeLR(in);
                // The encoder's first code after a reset is a single byte;
                // anything else names no string yet.
                if (code > mDecHighestLiteral)
                    break;
                room = writeString(code, &current, out);
            }
        } else {
            addString(previous);
        }
        previous = current;
    }
    // A caller's block that is full takes nothing more: the rest of the
    // input is passed over.
    if (!room)
        in.at = in.end;
    closeInput(in, input);
    mDecInBits = static_cast<uint32_t>(in.bits);
    mDecInBitCount = static_cast<uint8_t>(in.count);
    completeOutput(out);
}

// Single bytes need no entry.
bool XCodecLZW::initDictionary_1_Decode()
{
    if (!allocatedOnce(mDecDictionary, kDictionarySize))
        return false;
    initDictionary_2_Decode();
    return true;
}

// Entries from the next code on are never read before addString sets them.
void XCodecLZW::initDictionary_2_Decode()
{
    mDecNextCode = mDecLiteralCount;
    mDecCodeWidth = mDecInitialWidth;
}

[[gnu::always_inline]] inline bool XCodecLZW::hasCode(const InputCursor& input)
{
    return input.at < input.end || input.count >= mDecCodeWidth;
}

[[gnu::always_inline]] inline unsigned int XCodecLZW::readCodeLR(InputCursor& input)
{
    // Four bytes at a time while they last: one refill for about three codes.
    if (input.count < mDecCodeWidth && input.end - input.at >= 4) {
        uint32_t word;
        std::memcpy(&word, input.at, 4);
        input.bits = input.bits << 32 | __builtin_bswap32(word);
        input.at += 4;
        input.count += 32;
    }
    while (input.count < mDecCodeWidth) {
        input.bits = input.bits << 8 | (input.at < input.end ? *input.at++ : 0u);
        input.count += 8;
    }
    input.count -= mDecCodeWidth;
    const unsigned int code = static_cast<unsigned int>(input.bits >> input.count);
    input.bits &= (uint64_t{1} << input.count) - 1;
    return code;
}

// Writes the string of code, first byte first, and records in *written
// where it now stands. Every string but a single byte is a string written
// before, or for the next code the string just written and its own first
// byte: either way it is copied from where it stands in the output, at a
// cost proportional to its length. False once a caller's block is full.
[[gnu::always_inline]] inline bool XCodecLZW::writeString(unsigned int code, XDecodeDictionaryValue* written,
                                                          OutputCursor& output)
{
    // Room for the longest string first, so that the copy needs no bound.
    if (static_cast<unsigned long>(output.end - output.at) < kStringRoom)
        growOutput(output, kStringRoom);
    const uint32_t begin = static_cast<uint32_t>(output.at - output.block);
    if (code <= mDecHighestLiteral) {
        writeOutput(code, output);
        *written = XDecodeDictionaryValue{begin, 1};
    } else if (code < mDecNextCode) {
        const XDecodeDictionaryValue string = mDecDictionary[code];
        copyBytes(output.block + string.start, string.length, output);
        *written = XDecodeDictionaryValue{begin, string.length};
    } else {
        // The string before this one stands right in front of the cursor.
        const uint32_t length = static_cast<uint32_t>(output.at - output.block) - mDecLastStart;
        const unsigned char first = output.block[mDecLastStart];
        copyBytes(output.block + mDecLastStart, length, output);
        writeOutput(first, output);
        *written = XDecodeDictionaryValue{begin, length + 1};
    }
    mDecLastStart = begin;
    return output.at != output.end || output.own;
}

// The n bytes at from lie before the cursor. In a block of our own,
// writeString left room for the longest string.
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

// The new string is the previous one and the first byte of the one just
// written, which follows it in the output.
[[gnu::always_inline]] inline void XCodecLZW::addString(const XDecodeDictionaryValue& previous)
{
    mDecDictionary[mDecNextCode] = XDecodeDictionaryValue{previous.start, previous.length + 1};
    ++mDecNextCode;
    if (mDecNextCode + 1 == (1u << mDecCodeWidth) && mDecCodeWidth < kMaxWidth)
        ++mDecCodeWidth;
}

[[gnu::always_inline]] inline void XCodecLZW::writeOutput(unsigned int byte, OutputCursor& output)
{
    if (output.at != output.end || growOutput(output, kStringRoom))
        *output.at++ = static_cast<unsigned char>(byte);
}

[[gnu::always_inline]] inline void XCodecLZW::completeOutput(OutputCursor& output)
{
    // Whole bytes only: nothing is ever left over. What the last copies
    // wrote past the end is cleared.
    if (output.own) {
        const unsigned long room = static_cast<unsigned long>(output.end - output.at);
        std::memset(output.at, 0, room < kCopyChunk ? room : kCopyChunk);
    }
    commitOutput(output);
    mDecOutBits = 0;
    mDecOutBitCount = 0;
}
