/*
 * Serves blocks from the C heap and clears what resizing adds, so unwritten bytes read as zero;
 * size 0 is the null block.
 */
#include "foundation/ZRByteBufferBlocks.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace zrblocks {

unsigned char* heapZeroedBlock(uint32_t n)
{
    if (n == 0)
        return nullptr;
    void* block = std::calloc(n, 1);
    if (block == nullptr)
        throw std::bad_alloc();
    return static_cast<unsigned char*>(block);
}

void heapReleaseBlock(unsigned char* block)
{
    std::free(block);
}

unsigned char* heapResizedBlock(unsigned char* block, uint32_t size, uint32_t n)
{
    if (block == nullptr || n == 0) {
        heapReleaseBlock(block);
        return heapZeroedBlock(n);
    }
    // On failure realloc leaves the old block valid, so the caller still owns it after the throw.
    void* moved = std::realloc(block, n);
    if (moved == nullptr)
        throw std::bad_alloc();
    auto* bytes = static_cast<unsigned char*>(moved);
    if (n > size)
        std::memset(bytes + size, 0, n - size);
    return bytes;
}

}  // namespace zrblocks
