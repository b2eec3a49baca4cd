// Typed reads, nested buffers and strings, and uu-coding of arbitrary bytes,
// also into caller memory; the first byte gives the length of a program of
// reads and the room of the caller's block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/ZRByteBuffer.h"
#include "foundation/ZRString.h"

namespace {

void runReads(const uint8_t* program, size_t steps, ZRByteBuffer& b)
{
    for (size_t i = 0; i < steps; ++i) {
        switch (program[i] % 16) {
        case 0: { signed char v; b >> v; break; }
        case 1: { unsigned char v; b >> v; break; }
        case 2: { bool v; b >> v; break; }
        case 3: { short v; b >> v; break; }
        case 4: { unsigned short v; b >> v; break; }
        case 5: { long v; b >> v; break; }
        case 6: { unsigned long v; b >> v; break; }
        case 7: { ZRString v("previous"); b >> v; break; }
        case 8: { ZRByteBuffer v; b >> v; break; }
        case 9: { ZRByteBuffer v(3); b >> v; break; }
        case 10: { unsigned char room[5]; ZRByteBuffer v(room, sizeof room); b >> v; break; }
        case 11: b.peek(program[i] >> 4); break;
        case 12: b.forward(program[i] >> 4); break;
        case 13: b.rewind(program[i] >> 4); break;
        case 14: { unsigned char dest[16]; b.read(dest, program[i] >> 4); break; }
        case 15: { void* dest = nullptr; b.readAndAlloc(dest, program[i] >> 4);
                   delete[] static_cast<unsigned char*>(dest); break; }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    size_t steps = data[0];
    if (steps > size - 1)
        steps = size - 1;
    const uint8_t* program = data + 1;
    std::vector<unsigned char> payload(data + 1 + steps, data + size);

    {   // reads from a caller's block
        ZRByteBuffer external(payload.data(), payload.size());
        runReads(program, steps, external);
    }
    {   // reads from an owned block, then the buffer read into itself
        ZRByteBuffer owned;
        owned.write(payload.data(), payload.size());
        owned.rewind();
        runReads(program, steps, owned);
        owned.rewind();
        owned >> owned;
    }
    {   // uu-decoding any text, and encoding then decoding any bytes
        ZRByteBuffer text(payload.data(), payload.size());
        ZRByteBuffer raw;
        raw.uuDecode(text);

        ZRByteBuffer source(payload.data(), payload.size());
        ZRByteBuffer coded, back;
        coded.uuEncode(source);
        ZRByteBuffer exact(coded.getBuffer(), coded.getWritePosition());
        back.uuDecode(exact);
        if (back.getWritePosition() < payload.size() ||
            (!payload.empty() && std::memcmp(back.getBuffer(), payload.data(), payload.size()) != 0))
            std::abort();
    }
    {   // both codings into caller memory of any size take the first bytes that fit, and no more
        const size_t room = steps;
        ZRByteBuffer source(payload.data(), payload.size());
        ZRByteBuffer whole;
        whole.uuEncode(source);
        std::vector<unsigned char> memory(room);
        ZRByteBuffer into(memory.data(), memory.size());
        into.uuEncode(source);
        size_t expected = std::min(room, static_cast<size_t>(whole.getWritePosition()));
        if (into.getSize() != room || into.getWritePosition() != expected ||
            (expected > 0 && std::memcmp(memory.data(), whole.getBuffer(), expected) != 0))
            std::abort();

        ZRByteBuffer raw;
        raw.uuDecode(source);
        ZRByteBuffer decodedInto(memory.data(), memory.size());
        decodedInto.uuDecode(source);
        expected = std::min(room, static_cast<size_t>(raw.getWritePosition()));
        if (decodedInto.getWritePosition() != expected ||
            (expected > 0 && std::memcmp(memory.data(), raw.getBuffer(), expected) != 0))
            std::abort();
    }
    return 0;
}
