// What the process asks of the system for itself: a pause, the processors it
// may run on, and handing free memory back. One implementation per system:
// process-posix.cc and process-win32.cc.
#pragma once

namespace quillmere::sys {

void sleepMs(int ms);

// How many processors this process may run on: its affinity (which
// `taskset` or a job object narrows), not the machine's count. At least 1.
int processorCount();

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
