// The heap of this process counted, for a benchmark that reports a
// conversion's peak memory: the peak of bytes in use and the blocks
// allocated between a start and a stop. It replaces malloc and its kin,
// which glibc allows; the library's large buffers are mappings of their
// own, so mmap, mremap and munmap are counted too. Elsewhere, or under
// AddressSanitizer (which has its own malloc), QUILLMERE_COUNT_HEAP is not
// defined and nothing is counted.
#pragma once

#include <cstdint>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#define QUILLMERE_COUNT_HEAP 1
#endif

namespace quillmere::bench {

struct HeapCount {
  int64_t peak = 0;    // bytes in use at the most, beyond those at the start
  int64_t blocks = 0;  // allocations made, a grown block among them
};

// Counts from zero until stopHeapCount().
void startHeapCount();
HeapCount stopHeapCount();

}  // namespace quillmere::bench
