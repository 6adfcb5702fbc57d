#include <sys/mman.h>

#include <cstdint>

#include "large_block.h"

namespace quillmere::largeblock {
namespace {

// The size of a huge page on x86-64 and of most arm64 kernels.
constexpr size_t kHugePage = size_t{2} << 20;

// Whole huge pages: the kernel then puts an anonymous mapping, and one that
// mremap moves, on a huge-page boundary, all of it backed by huge pages
// (glibc's own mappings carry a header before the data, which spoils both).
size_t roundUp(size_t n) { return (n + kHugePage - 1) & ~(kHugePage - 1); }

// Where huge pages are off or unavailable the mapping keeps small ones.
void preferHugePages(void* block, size_t capacity) {
  (void)::madvise(block, capacity, MADV_HUGEPAGE);
}

}  // namespace

// Below this glibc keeps buffers on its heap for the next conversion (its
// mapping threshold rises to 32 MiB); above, it maps them afresh, small-paged.
size_t minSize() { return size_t{32} << 20; }

void* allocate(size_t n, size_t& capacity) {
  if (n > SIZE_MAX - kHugePage) return nullptr;
  const size_t size = roundUp(n);
  void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  preferHugePages(block, size);
  capacity = size;
  return block;
}

void* grow(void* block, size_t oldCapacity, size_t n, size_t& capacity) {
  if (n > SIZE_MAX - kHugePage) return nullptr;
  const size_t size = roundUp(n);
  if (size <= oldCapacity) {
    capacity = oldCapacity;
    return block;
  }
  // In place where the next addresses are free, else moved; on failure unchanged.
  void* grown = ::mremap(block, oldCapacity, size, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) return nullptr;
  preferHugePages(grown, size);
  capacity = size;
  return grown;
}

void release(void* block, size_t capacity) { (void)::munmap(block, capacity); }

}  // namespace quillmere::largeblock
