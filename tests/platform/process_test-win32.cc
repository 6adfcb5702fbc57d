// The processor count on Windows.
#include <gtest/gtest.h>
#include <windows.h>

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

}  // namespace
}  // namespace quillmere::sys
