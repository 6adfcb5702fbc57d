// The process's facilities on Windows.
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
  // Both masks are 0 for a process spanning several processor groups (from
  // Windows 11 on, on machines of more than 64): it may use every one.
  DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return active > 0 ? int(active) : 1;
}

// Blocks of more than about 512 KiB have pages of their own, freed with them.
void releaseFreeMemory() {}

void giveBackLargeBlocks() {}

}  // namespace quillmere::sys
