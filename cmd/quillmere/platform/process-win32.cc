// The process's own facilities on Windows: Sleep, the process affinity mask,
// the memory the process may take, and a heap that hands large blocks back
// by itself.
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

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

uint64_t memoryAtHand() {
  uint64_t room = kNoMemoryLimit;
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status)) room = std::min<uint64_t>(room, status.ullAvailPhys);
  // A job object's limits (a container, a sandbox, a build system's) count
  // the memory the process has committed, its private bytes.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
  if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job,
                                 nullptr)) {
    return room;
  }
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  uint64_t committed = 0;
  if (GetProcessMemoryInfo(GetCurrentProcess(),
                           reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                           sizeof counters)) {
    committed = counters.PrivateUsage;
  }
  const auto less = [&](uint64_t limit) { return limit > committed ? limit - committed : 0; };
  const DWORD flags = job.BasicLimitInformation.LimitFlags;
  if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) room = std::min(room, less(job.ProcessMemoryLimit));
  if (flags & JOB_OBJECT_LIMIT_JOB_MEMORY) room = std::min(room, less(job.JobMemoryLimit));
  return room;
}

// Blocks of more than about 512 KiB get pages of their own from the heap,
// which go back to the system when they are freed: nothing is held.
void releaseFreeMemory() {}

void giveBackLargeBlocks() {}

}  // namespace quillmere::sys
