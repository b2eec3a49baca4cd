/*
 * Sets up the coder's state and ties its cursors to the buffers' own positions. The coders work
 * through raw pointers, so those positions lag behind until closeInput or commitOutput brings them
 * up to date. grownOutput commits midway, because resizing may move the block.
 */
#include "foundation/XCodecLZW.h"

#include <algorithm>

#include "foundation/XCodecLZWStream.h"
#include "foundation/ZRByteBuffer.h"

using namespace xlzw;

// With 9-bit codes, 1 << 8 gives 256 literals, the highest 255. The tables are allocated by the
// first call that needs them, and generation 0 makes the first encode clear its pairs.
XCodecLZW::XCodecLZW()
    : mEncNextCode(0), mEncOutBits(0), mEncOutBitCount(0), mEncInBits(0), mEncInBitCount(0),
      mEncInitialWidth(kInitialWidth), mEncCodeWidth(kInitialWidth), mEncLiteralCount(1u << (kInitialWidth - 1)),
      mEncHighestLiteral((1u << (kInitialWidth - 1)) - 1), mEncDictionary(nullptr), mEncPairs(nullptr),
      mEncGeneration(0), mDecNextCode(0), mDecOutBits(0), mDecInBits(0), mDecOutBitCount(0), mDecInBitCount(0),
      mDecInitialWidth(kInitialWidth), mDecCodeWidth(kInitialWidth), mDecLiteralCount(1u << (kInitialWidth - 1)),
      mDecHighestLiteral((1u << (kInitialWidth - 1)) - 1), mDecDictionary(nullptr)
{
}

XCodecLZW::~XCodecLZW()
{
    delete[] mEncDictionary;
    delete[] mEncPairs;
    delete[] mDecDictionary;
}

// ---- byte buffer access ----

XCodecLZW::InputCursor XCodecLZW::openInput(ZRByteBuffer& input)
{
    const unsigned char* block = input.getBuffer();
    return InputCursor{block + input.getReadPosition(), block + input.getSize(), 0, 0};
}

void XCodecLZW::closeInput(InputCursor cursor, ZRByteBuffer& input)
{
    // This needs the read position openInput saw: opened at 0 and stopped at 100, it moves 100.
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

XCodecLZW::OutputCursor XCodecLZW::grownOutput(OutputCursor output, unsigned long room)
{
    commitOutput(output);
    ZRByteBuffer& buffer = *output.buffer;
    const unsigned long position = buffer.getWritePosition();
    // Sizes stop at the 32-bit limit.
    const unsigned long limit = UINT32_MAX;
    // The cursor comes back with no more room than before.
    if (position >= limit)
        return output;
    unsigned long wanted = 2 * buffer.getSize();
    // Doubling may fall short: size 100, position 90 and room 4112 give 4202, not 200.
    if (wanted < position + room)
        wanted = position + room;
    if (wanted > limit)
        wanted = limit;
    buffer.resizeAndKeep(wanted);
    // Pointers into the old block are stale from here; offsets from its start still hold.
    output.block = buffer.getBuffer();
    output.at = output.block + position;
    output.end = output.block + buffer.getSize();
    return output;
}

void XCodecLZW::commitOutput(OutputCursor output)
{
    ZRByteBuffer& buffer = *output.buffer;
    // Clamped as in openOutput, so a position past the block commits nothing.
    const unsigned long opened = std::min(buffer.getWritePosition(), buffer.getSize());
    buffer.forwardWrite(static_cast<unsigned long>(output.at - (output.block + opened)));
}
