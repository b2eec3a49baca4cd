// What the encoder and the decoder of XCodecLZW share: the stream's
// constants and growing the output block.
#pragma once

#include <cstdint>
#include <new>

#include "foundation/XCodecLZW.h"

namespace xlzw {

constexpr uint32_t kDictionarySize = 4096;
constexpr uint8_t kInitialWidth = 9;
constexpr uint8_t kMaxWidth = 12;
constexpr uint32_t kLiteralCount = 1u << (kInitialWidth - 1);

// A dictionary is allocated on its first use, cleared, and kept for the
// codec's life: a call and each reset only clear it. False when memory runs
// out.
template <typename Entry> bool allocatedOnce(Entry*& table, uint32_t count)
{
    if (table == nullptr)
        table = new (std::nothrow) Entry[count]();
    return table != nullptr;
}

} // namespace xlzw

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
