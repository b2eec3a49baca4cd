// Byte buffer blocks where the system offers nothing better than the heap.
#include "foundation/ZRByteBufferBlocks.h"

namespace zrblocks {

unsigned char* zeroedBlock(uint32_t n)
{
    return heapZeroedBlock(n);
}

void releaseBlock(unsigned char* block, uint32_t)
{
    heapReleaseBlock(block);
}

unsigned char* resizedBlock(unsigned char* block, uint32_t size, uint32_t n)
{
    return heapResizedBlock(block, size, n);
}

}  // namespace zrblocks
