// The process's own facilities on Windows: Sleep, the process affinity mask,
// and a heap that hands large blocks back by itself.
#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstdint>

#include "platform/process.h"

namespace quillmere::sys {

void sleepMs(int ms) { Sleep(DWORD(std::max(ms, 0))); }

int processorCount() {
  DWORD_PTR processMask = 0, systemMask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) && processMask != 0) {
    return std::popcount(uint64_t(processMask));
  }
  // Both masks are 0 for a process whose threads span several processor
  // groups (the default from Windows 11 on machines of more than 64):
  // such a process may use every active processor.
  DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return active > 0 ? int(active) : 1;
}

// Blocks of more than about 512 KiB get pages of their own from the heap,
// which go back to the system when they are freed: nothing is held.
void releaseFreeMemory() {}

void giveBackLargeBlocks() {}

}  // namespace quillmere::sys
