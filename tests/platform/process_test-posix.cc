// The processor count on POSIX systems.
#include <gtest/gtest.h>
#include <sched.h>

#include <vector>

#include "platform/process.h"

namespace quillmere::sys {
namespace {

// The count follows the affinity that the process is started with (taskset),
// here narrowed on the calling thread, which is what a new process inherits.
TEST(SysPosixTest, ProcessorCountIsTheAffinity) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(processorCount(), CPU_COUNT(&saved));
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE && allowed.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) allowed.push_back(cpu);
  }
  cpu_set_t narrowed;
  CPU_ZERO(&narrowed);
  for (size_t n = 1; n <= allowed.size(); ++n) {
    CPU_SET(allowed[n - 1], &narrowed);
    ASSERT_EQ(::sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
    EXPECT_EQ(processorCount(), int(n));
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
}

}  // namespace
}  // namespace quillmere::sys
