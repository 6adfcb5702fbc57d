// The processor count and the memory at hand on Windows.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <bit>
#include <cstdint>

#include "platform/process.h"

namespace quillmere::sys {
namespace {

// The count follows the process's affinity mask, not the machine's count.
TEST(Processors, CountIsTheProcessAffinity) {
  DWORD_PTR saved = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &saved, &system));
  EXPECT_EQ(processorCount(), std::popcount(uint64_t(saved)));
  const DWORD_PTR lowest = saved & (~saved + 1);
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest));
  EXPECT_EQ(processorCount(), 1);
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), saved));
}

// A job object's limit of the process's memory, less what the process has
// committed, limits it. The test's process stays in the job until it ends,
// with room to spare.
TEST(MemoryAtHand, AJobObjectsLimitCounts) {
  EXPECT_GT(memoryAtHand(), uint64_t{0});
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  ASSERT_TRUE(GetProcessMemoryInfo(
      GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters));
  constexpr uint64_t kRoom = uint64_t{1} << 30;
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
  info.ProcessMemoryLimit = SIZE_T(counters.PrivateUsage + kRoom);
  ASSERT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info));
  if (!AssignProcessToJobObject(job, GetCurrentProcess())) {
    GTEST_SKIP() << "the process may not join a job: " << GetLastError();
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION own{};
  if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &own, sizeof own,
                                 nullptr) ||
      (own.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) == 0) {
    GTEST_SKIP() << "the system does not tell a process its own job's limits (Wine)";
  }
  const uint64_t room = memoryAtHand();
  EXPECT_LE(room, kRoom);
  EXPECT_GT(room, kRoom / 2);
}

}  // namespace
}  // namespace quillmere::sys
