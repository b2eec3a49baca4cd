// Byte buffer blocks on Linux: large ones are anonymous mappings, whose
// pages read as zero without being touched until written, and which grow by
// moving the mapping (mremap) instead of copying. Small ones come from the
// heap.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "foundation/ZRByteBufferBlocks.h"

namespace zrblocks {

namespace {

constexpr uint32_t kMappedBlock = 256 * 1024;
constexpr uint32_t kLargePageBlock = 8 * 1024 * 1024;

// Large blocks are filled in large pages where the system allows: one fault
// in place of 512. A large page is resident as a whole once touched, which
// only blocks this large can afford.
void adviseLargePages(void* block, uint32_t n)
{
    if (n >= kLargePageBlock)
        madvise(block, n, MADV_HUGEPAGE);
}

}  // namespace

unsigned char* zeroedBlock(uint32_t n)
{
    if (n < kMappedBlock)
        return heapZeroedBlock(n);
    void* block = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        throw std::bad_alloc();
    adviseLargePages(block, n);
    return static_cast<unsigned char*>(block);
}

void releaseBlock(unsigned char* block, uint32_t n)
{
    if (n < kMappedBlock)
        heapReleaseBlock(block);
    else if (block != nullptr)
        munmap(block, n);
}

unsigned char* resizedBlock(unsigned char* block, uint32_t size, uint32_t n)
{
    if (size < kMappedBlock && n < kMappedBlock)
        return heapResizedBlock(block, size, n);
    if (block != nullptr && size >= kMappedBlock && n >= kMappedBlock) {
        if (n < size) {
            // The page that keeps the new end keeps old bytes behind it, which
            // must read as zero should the block grow again.
            const uint32_t page = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
            const uint32_t pageEnd = n % page == 0 ? n : n + (page - n % page);
            std::memset(block + n, 0, (pageEnd < size ? pageEnd : size) - n);
        }
        // A block that grows keeps the pages it had: large pages on a block
        // that started small would make the room behind its bytes resident
        // in steps of 2 MiB.
        void* moved = mremap(block, size, n, MREMAP_MAYMOVE);
        if (moved != MAP_FAILED)
            return static_cast<unsigned char*>(moved);
    }
    unsigned char* fresh = zeroedBlock(n);
    if (block != nullptr && fresh != nullptr)
        std::memcpy(fresh, block, size < n ? size : n);
    releaseBlock(block, size);
    return fresh;
}

}  // namespace zrblocks
