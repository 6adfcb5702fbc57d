// The project lock on Linux: one lock for the folder whatever path leads to
// it, and for every quillmere that can reach it: one that may not list the
// folder, one in another network namespace, an older one that takes the flock
// alone.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

#include "folder_lock_check.h"
#include "platform/folder_lock.h"
#include "temp_dir.h"

namespace quillmere::sys {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::expectOneLock;

class FolderLockSpellingTest;

struct Spelling {
  const char* name;
  // Another path to the fixture's folder, or empty with the reason in *skip
  // where the test may not make one here.
  std::string (*make)(FolderLockSpellingTest& t, std::string* skip);
};

class FolderLockSpellingTest : public ::testing::TestWithParam<Spelling> {
 protected:
  FolderLockSpellingTest() { fs::create_directories(tmp_.path() / "game" / "Charset"); }
  ~FolderLockSpellingTest() override {
    if (mounted_) ::umount2(tmp_.str("bind").c_str(), MNT_DETACH);
  }

 public:
  std::string folder() const { return tmp_.str("game"); }
  std::string link(const std::string& name, const std::string& target) {
    fs::create_directory_symlink(target, tmp_.path() / name);
    return tmp_.str(name);
  }
  std::string bindMount(std::string* skip) {
    fs::create_directory(tmp_.path() / "bind");
    if (::mount(folder().c_str(), tmp_.str("bind").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      *skip = std::string("cannot bind-mount the folder (") + std::strerror(errno) +
              "); the test needs the right to mount, as root has";
      return {};
    }
    mounted_ = true;
    return tmp_.str("bind");
  }

 private:
  test::ScopedTempDir tmp_;
  bool mounted_ = false;
};

// Names the row in the test's output.
void PrintTo(const Spelling& spelling, std::ostream* out) { *out << spelling.name; }

const Spelling kSpellings[] = {
    {"SamePath", [](FolderLockSpellingTest& t, std::string*) { return t.folder(); }},
    {"TrailingSlash", [](FolderLockSpellingTest& t, std::string*) { return t.folder() + "/"; }},
    {"DotAndParentSteps",
     [](FolderLockSpellingTest& t, std::string*) { return t.folder() + "/./Charset/.."; }},
    {"Link", [](FolderLockSpellingTest& t, std::string*) { return t.link("link", t.folder()); }},
    {"ChainOfLinks", [](FolderLockSpellingTest& t,
                        std::string*) { return t.link("second", t.link("first", t.folder())); }},
    {"RelativeLink", [](FolderLockSpellingTest& t, std::string*) { return t.link("rel", "game"); }},
    {"LinkToTheParent",
     [](FolderLockSpellingTest& t, std::string*) {
       return t.link("parent", fs::path(t.folder()).parent_path().string()) + "/game";
     }},
    {"BindMount", [](FolderLockSpellingTest& t, std::string* skip) { return t.bindMount(skip); }},
};

TEST_P(FolderLockSpellingTest, LeadsToTheOneLock) {
  std::string skip;
  std::string spelt = GetParam().make(*this, &skip);
  if (spelt.empty()) GTEST_SKIP() << skip;
  expectOneLock(folder(), spelt);
}

INSTANTIATE_TEST_SUITE_P(Spellings, FolderLockSpellingTest, ::testing::ValuesIn(kSpellings),
                         [](const auto& info) { return std::string(info.param.name); });

// A child process that takes the lock on path after setup (another user,
// another network namespace), reports what it got and holds it until the
// object goes.
class LockInChild {
 public:
  // What the child reports: whether it could open the folder for reading
  // ('y' or 'n'), then the lock's outcome: 'h' held, 'r' refused, 'e' an
  // error; 's' alone when the setup failed.
  LockInChild(const std::string& path, bool (*setup)()) {
    if (::pipe(report_) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ != 0) {
      ::close(report_[1]);
      ::close(release_[0]);
      return;
    }
    ::close(report_[0]);
    ::close(release_[1]);
    if (!setup()) {
      tell('s');
      ::_exit(0);
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    tell(fd >= 0 ? 'y' : 'n');
    if (fd >= 0) ::close(fd);
    Result<FolderLock> lock = FolderLock::take(path);
    tell(!lock.ok() ? 'e' : lock->held() ? 'h' : 'r');
    char c;
    while (::read(release_[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ~LockInChild() {
    ::close(release_[1]);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    ::close(report_[0]);
  }
  LockInChild(const LockInChild&) = delete;
  LockInChild& operator=(const LockInChild&) = delete;

  // The child's report so far, once it has told all or the deadline passed.
  std::string report() {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (got_.size() < 2 && got_ != "s") {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{report_[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) break;
      char c;
      if (::read(report_[0], &c, 1) != 1) break;
      got_ += c;
    }
    return got_;
  }

 private:
  void tell(char c) { (void)!::write(report_[1], &c, 1); }

  int report_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
  std::string got_;
};

bool becomeNobody() {
  constexpr uid_t kNobody = 65534;
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

bool enterANewNetworkNamespace() { return ::unshare(CLONE_NEWNET) == 0; }

// Root and another user on a project of mode 0711: the other may reach the
// folder but not list it, so only the socket's name can guard it for both.
TEST(FolderLockPosixTest, AnotherUserWhoCannotListTheFolderIsExcludedBothWays) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs a child as another user, which needs root";
  test::ScopedTempDir tmp;
  const std::string game = tmp.str("game");
  fs::create_directory(game);
  ASSERT_EQ(::chmod(tmp.str().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(game.c_str(), 0711), 0);
  {
    LockInChild other(game, becomeNobody);
    ASSERT_EQ(other.report(), "nh") << "the other user could not hold the lock";
    Result<FolderLock> mine = FolderLock::take(game);
    ASSERT_TRUE(mine.ok()) << mine.error().message();
    EXPECT_FALSE(mine->held()) << "taken while the other user held it";
  }
  Result<FolderLock> mine = FolderLock::take(game);
  ASSERT_TRUE(mine.ok()) << mine.error().message();
  ASSERT_TRUE(mine->held());
  LockInChild other(game, becomeNobody);
  EXPECT_EQ(other.report(), "nr") << "the other user was not refused";
}

// A quillmere in another network namespace (a sandbox) sees other socket
// names: the flock stands between the two.
TEST(FolderLockPosixTest, AnotherNetworkNamespaceIsExcludedBothWays) {
  test::ScopedTempDir tmp;
  {
    LockInChild sandboxed(tmp.str(), enterANewNetworkNamespace);
    std::string report = sandboxed.report();
    if (report == "s") {
      GTEST_SKIP() << "cannot enter a new network namespace, which needs root";
    }
    ASSERT_EQ(report, "yh");
    Result<FolderLock> mine = FolderLock::take(tmp.str());
    ASSERT_TRUE(mine.ok()) << mine.error().message();
    EXPECT_FALSE(mine->held()) << "taken while the sandboxed one held it";
  }
  Result<FolderLock> mine = FolderLock::take(tmp.str());
  ASSERT_TRUE(mine.ok()) << mine.error().message();
  ASSERT_TRUE(mine->held());
  LockInChild sandboxed(tmp.str(), enterANewNetworkNamespace);
  EXPECT_EQ(sandboxed.report(), "yr");
}

// An older quillmere takes the flock alone; it holds off this one too.
TEST(FolderLockPosixTest, AFlockAloneKeepsTheLock) {
  test::ScopedTempDir tmp;
  int fd = ::open(tmp.str().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  Result<FolderLock> refused = FolderLock::take(tmp.str());
  ASSERT_TRUE(refused.ok()) << refused.error().message();
  EXPECT_FALSE(refused->held());
  ::close(fd);
  // Its own refusal left nothing behind: the socket's name is free again.
  Result<FolderLock> after = FolderLock::take(tmp.str());
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_TRUE(after->held());
}

}  // namespace
}  // namespace quillmere::sys
