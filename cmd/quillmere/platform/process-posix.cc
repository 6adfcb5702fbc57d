// The process's facilities on POSIX: its affinity mask and glibc's heap.
#include <malloc.h>
#include <sched.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/process.h"

namespace quillmere::sys {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int processorCount() {
  // The kernel refuses, with EINVAL, a set smaller than its count of
  // possible processors, which may pass a plain cpu_set_t's 1024.
  for (int possible = 1024; possible <= (1 << 20); possible *= 2) {
    cpu_set_t* set = CPU_ALLOC(size_t(possible));
    if (set == nullptr) return 1;
    const size_t size = CPU_ALLOC_SIZE(size_t(possible));
    const bool read = ::sched_getaffinity(0, size, set) == 0;
    const int code = errno;
    const int count = read ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (read) return count > 0 ? count : 1;
    if (code != EINVAL) break;
  }
  // Unknown: one processor is never more than the process may use.
  return 1;
}

void releaseFreeMemory() {
#if !defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer glibc's allocator, which it replaces, holds nothing
  // to give back and is never set up: two workers' first trims at once race
  // in its setup.
  (void)::malloc_trim(0);
#endif
}

// Setting the threshold turns glibc's raising of it off.
void giveBackLargeBlocks() { (void)::mallopt(M_MMAP_THRESHOLD, 1024 * 1024); }

}  // namespace quillmere::sys
