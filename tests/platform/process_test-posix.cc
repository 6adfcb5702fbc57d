// The processor count and the memory at hand on POSIX systems.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/process-posix.h"
#include "platform/process.h"
#include "sanitizers.h"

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

// The least limit along the process's memory cgroup and its ancestors, as
// far as the mounts show them, on the layouts machines have: cgroup2 alone,
// the v1 memory controller beside it, a container that sees its own cgroup
// as the top.
TEST(MemoryAtHandTest, TheCgroupsLimitIsTheLeastAlongItsAncestors) {
  const std::string v2Mount = "30 1 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw,nsdelegate\n";
  const std::string v1Mount =
      "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime shared:9 - cgroup cgroup rw,memory\n"
      "41 36 0:37 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n";
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  struct Case {
    const char* what;
    std::string cgroup, mountinfo;
    std::map<std::string, std::string> files;
    uint64_t limit;
  } cases[] = {
      {"cgroup2, the process's own",
       "0::/user.slice/app\n",
       v2Mount,
       {{"/sys/fs/cgroup/user.slice/app/memory.max", "1073741824\n"}},
       1024 * kMiB},
      {"cgroup2, an ancestor's the least",
       "0::/a/b\n",
       v2Mount,
       {{"/sys/fs/cgroup/a/b/memory.max", "max\n"},
        {"/sys/fs/cgroup/a/memory.max", "536870912\n"},
        {"/sys/fs/cgroup/memory.max", "1073741824\n"}},
       512 * kMiB},
      {"cgroup2 without a limit",
       "0::/a\n",
       v2Mount,
       {{"/sys/fs/cgroup/a/memory.max", "max\n"}},
       kNoMemoryLimit},
      {"v1, the memory controller's hierarchy, none set where it says so",
       "5:cpu:/x\n4:memory:/a/b\n0::/\n",
       v1Mount + v2Mount,
       {{"/sys/fs/cgroup/memory/a/b/memory.limit_in_bytes", "9223372036854771712\n"},
        {"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", "805306368\n"},
        {"/sys/fs/cgroup/cpu/x/memory.limit_in_bytes", "1024\n"},
        {"/sys/fs/cgroup/memory.max", "max\n"}},
       768 * kMiB},
      {"v1, memory shares a hierarchy",
       "3:cpu,memory:/x\n",
       "40 36 0:36 / /sys/fs/cgroup/cpu,memory rw - cgroup cgroup rw,cpu,memory\n",
       {{"/sys/fs/cgroup/cpu,memory/x/memory.limit_in_bytes", "2048\n"}},
       2048},
      {"a container whose mount shows its own cgroup as the top",
       "4:memory:/docker/abc\n",
       "40 36 0:36 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n",
       {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", "268435456\n"}},
       256 * kMiB},
      {"a mount that does not show the process's cgroup",
       "0::/elsewhere\n",
       "30 1 0:26 /mine /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       {{"/sys/fs/cgroup/memory.max", "4096\n"}},
       kNoMemoryLimit},
      {"a mount point with a space",
       "0::/a\n",
       "30 1 0:26 / /run/my\\040cgroups rw - cgroup2 cgroup2 rw\n",
       {{"/run/my cgroups/a/memory.max", "4096\n"}},
       4096},
      {"no memory hierarchy mounted",
       "4:memory:/a\n0::/a\n",
       "41 36 0:37 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
       {},
       kNoMemoryLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = [&](const std::string& path) -> std::optional<std::string> {
      auto it = c.files.find(path);
      if (it == c.files.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(posix::cgroupMemoryLimit(c.cgroup, c.mountinfo, read), c.limit);
  }
}

// A limit of address space, less what the process has mapped, limits it too.
TEST(MemoryAtHandTest, ALimitOfAddressSpaceCounts) {
  if (!QUILLMERE_MEMORY_FIGURES) GTEST_SKIP() << "a limit of address space defeats the sanitizers";
  EXPECT_GT(memoryAtHand(), uint64_t{0});
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr rlim_t kLimit = rlim_t{256} << 20;
    struct rlimit limit {
      kLimit, kLimit
    };
    const uint64_t room = ::setrlimit(RLIMIT_AS, &limit) == 0 ? memoryAtHand() : kNoMemoryLimit;
    ::_exit(room < kLimit ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace quillmere::sys
