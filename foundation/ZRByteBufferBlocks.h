// Where a byte buffer's own blocks come from. Every block reads as zero
// behind the bytes it was given, and sizes are 32-bit. Each platform has one
// file with zeroedBlock, releaseBlock and resizedBlock; the portable one takes
// every block from the heap, as the platform files do for small blocks.
#pragma once

#include <cstdint>

namespace zrblocks {

// A zero-filled block of n bytes, null for 0; throws std::bad_alloc.
unsigned char* zeroedBlock(uint32_t n);
void releaseBlock(unsigned char* block, uint32_t n);
// The block of n bytes that holds the first min(size, n) bytes of block and
// zero bytes behind them; block is released or taken over.
unsigned char* resizedBlock(unsigned char* block, uint32_t size, uint32_t n);

// The heap's forms of the three.
unsigned char* heapZeroedBlock(uint32_t n);
void heapReleaseBlock(unsigned char* block);
unsigned char* heapResizedBlock(unsigned char* block, uint32_t size, uint32_t n);

}  // namespace zrblocks
