// Decoding arbitrary bytes must stop cleanly, whatever the codes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/XCodecLZW.h"
#include "foundation/ZRByteBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<unsigned char> copy(data, data + size);
    ZRByteBuffer input(copy.data(), copy.size());
    ZRByteBuffer output;
    // One codec for every run, as a caller would keep it: its slot arrays
    // live on between calls.
    static XCodecLZW codec;
    codec.decode(input, output);
    // A second call on the same codec reuses its slot arrays, and a small
    // caller's block must receive the same first bytes.
    unsigned char block[64];
    ZRByteBuffer small(block, sizeof block);
    codec.decode(input, small);
    unsigned long n = small.getWritePosition();
    if (n > output.getWritePosition() || (n > 0 && std::memcmp(block, output.getBuffer(), n) != 0))
        std::abort();
    if (n < sizeof block && n != output.getWritePosition())
        std::abort();
    return 0;
}
