// Each replacement calls glibc's own function and counts what the block or
// mapping holds. glibc's malloc maps its large blocks through its internal
// names, which the mmap below does not catch: such a block counts once.
#include "heap_counter.h"

#ifdef QUILLMERE_COUNT_HEAP
#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>

// Each replacement passes its call on to glibc or the kernel, then hands account() the signed
// change in bytes. account() keeps the running total, its peak and the block count in shared
// atomics, and drops the change unless startHeapCount() has opened the gate; stopHeapCount()
// closes it and reads the results.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);
extern "C" void __libc_free(void*);

namespace {
std::atomic<bool> gCounting{false};
std::atomic<int64_t> gInUse{0}, gPeak{0}, gBlocks{0};

// Bytes of a block that the allocator handed out, or 0.
int64_t sizeOf(void* p) { return p != nullptr ? int64_t(malloc_usable_size(p)) : 0; }

void account(int64_t delta, bool isNewBlock) {
  if (!gCounting.load(std::memory_order_relaxed)) return;
  if (isNewBlock) ++gBlocks;
  // The total can go below zero when blocks from before the start are freed: freeing 100 bytes and
  // then allocating 300 gives a peak of 200.
  int64_t now = gInUse += delta;
  int64_t peak = gPeak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once another thread has stored a higher one.
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace

extern "C" {
void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  // The usable size is counted, not n, because free() gets no size and must subtract the same
  // amount.
  account(sizeOf(p), p != nullptr);
  return p;
}
void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  account(sizeOf(p), p != nullptr);
  return p;
}
void* realloc(void* old, size_t n) {
  // Read first, since a successful realloc may already have released old.
  const int64_t before = sizeOf(old);
  void* p = __libc_realloc(old, n);
  if (p != nullptr) {
    account(sizeOf(p) - before, true);  // a grown block counts as an allocation
  } else if (n == 0) {
    // glibc frees old for a size of 0 and returns null; any other null leaves old allocated, so
    // nothing changes.
    account(-before, false);
  }
  return p;
}
void* memalign(size_t align, size_t n) {
  void* p = __libc_memalign(align, n);
  account(sizeOf(p), p != nullptr);
  return p;
}
void* aligned_alloc(size_t align, size_t n) { return memalign(align, n); }
int posix_memalign(void** out, size_t align, size_t n) {
  void* p = memalign(align, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) {
  account(-sizeOf(p), false);
  __libc_free(p);
}
void* mmap(void* addr, size_t n, int prot, int flags, int fd, off_t offset) {
  // The raw system call keeps this function from calling itself.
  void* p = reinterpret_cast<void*>(::syscall(SYS_mmap, addr, n, prot, flags, fd, offset));
  if (p != MAP_FAILED) account(int64_t(n), true);
  return p;
}
void* mremap(void* old, size_t oldSize, size_t newSize, int flags, ...) {
  void* target = nullptr;
  // The fifth argument is passed only with this flag.
  if (flags & MREMAP_FIXED) {
    va_list args;
    va_start(args, flags);
    target = va_arg(args, void*);
    va_end(args);
  }
  void* p = reinterpret_cast<void*>(::syscall(SYS_mremap, old, oldSize, newSize, flags, target));
  if (p != MAP_FAILED) account(int64_t(newSize) - int64_t(oldSize), true);
  return p;
}
int munmap(void* p, size_t n) {
  int rc = int(::syscall(SYS_munmap, p, n));
  if (rc == 0) account(-int64_t(n), false);
  return rc;
}
}

namespace quillmere::bench {

void startHeapCount() {
  gInUse = 0, gPeak = 0, gBlocks = 0;
  gCounting = true;
}

HeapCount stopHeapCount() {
  gCounting = false;
  return {gPeak.load(), gBlocks.load()};
}

}  // namespace quillmere::bench
#endif
