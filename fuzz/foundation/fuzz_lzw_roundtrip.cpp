// Whatever is encoded must decode back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/XCodecLZW.h"
#include "foundation/ZRByteBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<unsigned char> copy(data, data + size);
    ZRByteBuffer input(copy.data(), copy.size());
    ZRByteBuffer packed;
    // One codec for every run, as a caller would keep it: its slot arrays
    // live on between calls.
    static XCodecLZW codec;
    if (!codec.encode(input, packed))
        std::abort();
    ZRByteBuffer exact(packed.getBuffer(), packed.getWritePosition());
    ZRByteBuffer output;
    codec.decode(exact, output);
    if (output.getWritePosition() != size ||
        (size > 0 && std::memcmp(output.getBuffer(), data, size) != 0)) {
        std::fprintf(stderr, "round trip mismatch: %zu bytes in, %lu out\n", size, output.getWritePosition());
        std::abort();
    }
    return 0;
}
