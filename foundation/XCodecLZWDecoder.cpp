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
    const unsigned int code = readCodeLR(in, mDecCodeWidth);
    if (code > mDecHighestLiteral) {
        closeInput(in, input);
        return;
    }
    // Text comes out at about twice the size of its codes; more grows the
    // block, which is mapped, so room never written costs nothing.
    OutputCursor out = openOutput(output, input.getSize() * 2 + kStringRoom);
    // A caller's block that is full takes nothing more: the rest of the
    // input is passed over.
    if (!decodeStrings(in, out, code))
        in.at = in.end;
    closeInput(in, input);
    mDecInBits = static_cast<uint32_t>(in.bits);
    mDecInBitCount = static_cast<uint8_t>(in.count);
    completeOutput(out);
}

// A single byte's entry is where it was last written, so that its string is
// copied as any other; it is empty until then. Resets keep these entries.
bool XCodecLZW::initDictionary_1_Decode()
{
    if (!allocatedOnce(mDecDictionary, kDictionarySize))
        return false;
    for (uint32_t byte = 0; byte < kLiteralCount; ++byte)
        mDecDictionary[byte] = XDecodeDictionaryValue{0, 0};
    DecoderDictionary dictionary{mDecDictionary, 0, 0, 0};
    initDictionary_2_Decode(dictionary);
    mDecNextCode = dictionary.nextCode;
    mDecCodeWidth = static_cast<uint8_t>(dictionary.codeWidth);
    return true;
}

// Entries from the next code on are never read before addString sets them.
void XCodecLZW::initDictionary_2_Decode(DecoderDictionary& dictionary)
{
    dictionary.nextCode = kLiteralCount;
    dictionary.codeWidth = kInitialWidth;
}

// The body of decode from the first code's string on. False once a
// caller's block is full.
[[gnu::noinline]] bool XCodecLZW::decodeStrings(InputCursor& input, OutputCursor& output, unsigned int firstCode)
{
    InputCursor in = input;
    OutputCursor out = output;
    DecoderDictionary dictionary{mDecDictionary, mDecNextCode, mDecCodeWidth, 0};
    XDecodeDictionaryValue previous{};
    bool room = writeString(firstCode, &previous, dictionary, out);

    while (room && hasCode(in)) {
        if (out.own && dictionary.nextCode != kDecoderResetCode && in.end - in.at >= 16 &&
            static_cast<unsigned long>(out.end - out.at) >= kStringRoom) {
            if (!decodeInRoom(in, out, dictionary, previous))
                break;
            continue;
        }
        unsigned int code = readCodeLR(in, dictionary.codeWidth);
        if (code > dictionary.nextCode)
            break;
        XDecodeDictionaryValue current{};
        room = writeString(code, &current, dictionary, out);
        if (__builtin_expect(dictionary.nextCode == kDecoderResetCode, 0)) {
            initDictionary_2_Decode(dictionary);
            if (room && hasCode(in)) {
                code = readCodeLR(in, dictionary.codeWidth);
                // The encoder's first code after a reset is a single byte;
                // anything else names no string yet.
                if (code > mDecHighestLiteral)
                    break;
                room = writeString(code, &current, dictionary, out);
            }
        } else {
            addString(dictionary, previous);
        }
        previous = current;
    }
    input = in;
    output = out;
    mDecNextCode = dictionary.nextCode;
    mDecCodeWidth = static_cast<uint8_t>(dictionary.codeWidth);
    return room;
}

// What decodeStrings does while a block of our own has room for the
// longest string, eight bytes of input are left and the dictionary does not
// reset: codes are read at a bit position with one load, and strings are
// copied without asking for room. The fewer values the loop keeps, the
// more of them stay in registers: positions in the output are offsets from
// its block, and the limits are worked out before. False at a code that
// names no string.
[[gnu::always_inline]] inline bool XCodecLZW::decodeInRoom(InputCursor& input, OutputCursor& output,
                                                           DecoderDictionary& dictionary,
                                                           XDecodeDictionaryValue& previous)
{
    // The position of the first bit not read, from the byte that holds it.
    const unsigned char* const base = input.at - (input.count + 7) / 8;
    uint64_t position = (8 - input.count % 8) % 8;
    const uint64_t lastPosition = static_cast<uint64_t>(input.end - 8 - base) * 8;
    unsigned char* const block = output.block;
    uint32_t at = static_cast<uint32_t>(output.at - block);
    const uint32_t lastAt = static_cast<uint32_t>(output.end - block - kStringRoom);
    XDecodeDictionaryValue* const entries = dictionary.entries;
    uint32_t next = dictionary.nextCode;
    unsigned width = dictionary.codeWidth;
    // The next code at which codes grow a bit wider, if they still do.
    uint32_t wider = width < kMaxWidth ? (1u << width) - 1 : 0;
    XDecodeDictionaryValue before = previous;
    bool valid = true;
    while (next != kDecoderResetCode && position <= lastPosition && at <= lastAt) {
        uint64_t word;
        std::memcpy(&word, base + (position >> 3), sizeof word);
        const auto code = static_cast<uint32_t>(__builtin_bswap64(word) << (position & 7) >> (64 - width));
        position += width;
        XDecodeDictionaryValue current{at, 0};
        if (__builtin_expect(code < next, 1)) {
            current.length = entries[code].length;
            if (__builtin_expect(current.length == 0, 0)) {
                block[at] = static_cast<unsigned char>(code);
                current.length = 1;
            } else {
                copyInRoom(block + entries[code].start, current.length, block + at);
            }
            // The string just written is as good a place to copy it from as
            // any.
            entries[code] = current;
        } else if (code == next) {
            current.length = at - before.start + 1;
            copyInRoom(block + before.start, current.length - 1, block + at);
            block[at + current.length - 1] = block[before.start];
        } else {
            valid = false;
            break;
        }
        at += current.length;
        entries[next] = XDecodeDictionaryValue{before.start, before.length + 1};
        ++next;
        if (__builtin_expect(next == wider, 0)) {
            ++width;
            wider = width < kMaxWidth ? (1u << width) - 1 : 0;
        }
        before = current;
    }
    const uint64_t byte = position >> 3;
    input.count = static_cast<unsigned>((8 - position % 8) % 8);
    input.bits = input.count > 0 ? base[byte] & ((1u << input.count) - 1) : 0;
    input.at = base + byte + (input.count > 0);
    output.at = block + at;
    dictionary.nextCode = next;
    dictionary.codeWidth = width;
    dictionary.lastStart = before.start;
    previous = before;
    return valid;
}

// A code is read while input is left or a whole code is held. The reader
// takes bytes ahead, which count as input left: of what it holds, only the
// bits of a byte begun are held in that sense, and they are fewer than a
// code. So a last byte too short for a code still gives one, read with
// zero bits behind it, however the reader took its bytes.
[[gnu::always_inline]] inline bool XCodecLZW::hasCode(const InputCursor& input)
{
    return input.at < input.end || input.count >= 8;
}

[[gnu::always_inline]] inline unsigned int XCodecLZW::readCodeLR(InputCursor& input, unsigned width)
{
    // Four bytes at a time while they last: one refill for about three codes.
    if (input.count < width && input.end - input.at >= 4) {
        uint32_t word;
        std::memcpy(&word, input.at, 4);
        input.bits = input.bits << 32 | __builtin_bswap32(word);
        input.at += 4;
        input.count += 32;
    }
    while (input.count < width) {
        input.bits = input.bits << 8 | (input.at < input.end ? *input.at++ : 0u);
        input.count += 8;
    }
    input.count -= width;
    const unsigned int code = static_cast<unsigned int>(input.bits >> input.count);
    input.bits &= (uint64_t{1} << input.count) - 1;
    return code;
}

// Writes the string of code, first byte first, and records in *written
// where it now stands. Every string but a single byte not written yet is a
// string written before, or for the next code the string just written and
// its own first byte: either way it is copied from where it stands in the
// output, at a cost proportional to its length. False once a caller's
// block is full.
[[gnu::always_inline]] inline bool XCodecLZW::writeString(unsigned int code, XDecodeDictionaryValue* written,
                                                          DecoderDictionary& dictionary, OutputCursor& output)
{
    // Room for the longest string first, so that the copy needs no bound.
    if (static_cast<unsigned long>(output.end - output.at) < kStringRoom)
        growOutput(output, kStringRoom);
    const uint32_t begin = static_cast<uint32_t>(output.at - output.block);
    if (code < dictionary.nextCode) {
        const XDecodeDictionaryValue string = dictionary.entries[code];
        if (string.length == 0)
            writeOutput(code, output);
        else
            copyBytes(output.block + string.start, string.length, output);
        *written = XDecodeDictionaryValue{begin, string.length | (string.length == 0)};
        dictionary.entries[code] = *written;
    } else {
        // The string before this one stands right in front of the cursor.
        const uint32_t length = begin - dictionary.lastStart;
        const unsigned char first = output.block[dictionary.lastStart];
        copyBytes(output.block + dictionary.lastStart, length, output);
        writeOutput(first, output);
        *written = XDecodeDictionaryValue{begin, length + 1};
    }
    dictionary.lastStart = begin;
    return output.at != output.end || output.own;
}

// The n bytes at from lie before the cursor.
// In a block of our own, writeString left room for the longest string.
[[gnu::always_inline]] inline void XCodecLZW::copyBytes(const unsigned char* from, uint32_t n, OutputCursor& output)
{
    const unsigned long room = static_cast<unsigned long>(output.end - output.at);
    if (!output.own || room < kStringRoom) {
        const unsigned long count = n < room ? n : room;
        std::memmove(output.at, from, count);
        output.at += count;
        return;
    }
    copyInRoom(from, n, output.at);
    output.at += n;
}

// Most strings are short: one fixed copy, read whole before it is written,
// whose bytes past n are written over by what follows or cleared at the
// end.
[[gnu::always_inline]] inline void XCodecLZW::copyInRoom(const unsigned char* from, uint32_t n, unsigned char* to)
{
    if (__builtin_expect(n <= kCopyChunk, 1)) {
        unsigned char chunk[kCopyChunk];
        std::memcpy(chunk, from, kCopyChunk);
        std::memcpy(to, chunk, kCopyChunk);
    } else {
        std::memcpy(to, from, n);
    }
}

// The new string is the previous one and the first byte of the one just
// written, which follows it in the output.
[[gnu::always_inline]] inline void XCodecLZW::addString(DecoderDictionary& dictionary,
                                                        const XDecodeDictionaryValue& previous)
{
    dictionary.entries[dictionary.nextCode] = XDecodeDictionaryValue{previous.start, previous.length + 1};
    ++dictionary.nextCode;
    if (dictionary.nextCode + 1 == (1u << dictionary.codeWidth) && dictionary.codeWidth < kMaxWidth)
        ++dictionary.codeWidth;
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
