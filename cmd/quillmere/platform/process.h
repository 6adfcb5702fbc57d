// What the process asks of the system for itself: a pause, the processors it
// may run on, the memory it may take, and handing free memory back. One
// implementation per system: process-posix.cc and process-win32.cc.
#pragma once

#include <cstdint>

namespace quillmere::sys {

void sleepMs(int ms);

// How many processors this process may run on: its affinity (which
// `taskset` or a job object narrows), not the machine's count. At least 1.
int processorCount();

// How much more memory the process may take, by what limits it: the least of
// the memory the system has available and, less what the process holds
// already, the limit of its own memory cgroup (v1 or v2, the least along its
// ancestors) and its limit of address space; on Windows the available
// physical memory and, less what the process has committed, its job
// object's limits. kNoMemoryLimit where nothing can be read. Reads a few
// small files or asks the system a few times: tens of microseconds.
inline constexpr uint64_t kNoMemoryLimit = UINT64_MAX;
uint64_t memoryAtHand();

// Hands the memory that the C heap holds free back to the system. glibc
// keeps what a thread frees in that thread's own arena for its next
// allocations, tens of MiB after a large image: with a worker thread each,
// that would stay held once per worker beside the images being converted.
// The Windows C runtime returns large blocks as they are freed.
void releaseFreeMemory();

// From now on, every block of 1 MiB or more goes back to the system as it is
// freed; smaller ones, a typical image's buffers, are used again. glibc would
// raise that size up to 32 MiB and keep what the workers freed in their
// arenas, more than twice what their conversions held. Nothing on Windows.
void giveBackLargeBlocks();

}  // namespace quillmere::sys
