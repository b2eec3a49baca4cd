// Decoding arbitrary bytes must stop cleanly, whatever the codes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/XCodecLZW.h"
#include "foundation/ZRByteBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<unsigned char> copy(data, data + size);
    ZRByteBuffer input(copy.data(), copy.size());
    ZRByteBuffer output;
    XCodecLZW codec;
    codec.decode(input, output);
    // A second call on the same codec reuses its slot arrays.
    codec.decode(input, output);
    return 0;
}
