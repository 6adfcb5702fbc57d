// One quillmere at a time on a project: a second start ends before it
// touches a file, and the lock goes with the process that held it.
#include <chrono>
#include <filesystem>

#include "platform/sys.h"
#include "watch_fixture.h"

namespace quillmere::clitest {
namespace {

using namespace std::chrono_literals;

TEST_F(WatchTest, ASecondStartOnTheSameProjectEnds) {
  start({"Charset"});
  // What the second would convert, had it gone on.
  file("Charset/waiting.png", pngWithColours(40));
  ProcessResult second = run({"-fix", path()});
  EXPECT_EQ(second.exitStatus, 1);
  EXPECT_EQ(second.stderrText,
            "Another quillmere is already working on this project: " + path() + "\n");
  // The first goes on: it converts the file the second left alone.
  EXPECT_EQ(nextLine(), "Converted file to 8-bit PNG: " + path("Charset/waiting.png"));

  // Another project is not held up.
  testing::ScopedTempDir other;
  testing::writeFile(other.path() / "RPG_RT.exe", {});
  ProcessResult elsewhere = run({"-fix", other.str()});
  EXPECT_EQ(elsewhere.exitStatus, 0) << elsewhere.stderrText;

  // A killed process leaves no lock behind.
  child_->kill();
  EXPECT_EQ(child_->wait(20s), -1);
  ProcessResult after = run({"-fix", path()});
  EXPECT_EQ(after.exitStatus, 0) << after.stderrText;
  EXPECT_EQ(after.stderrText, "No files converted.\n");
}

TEST(ProjectLockTest, OneHolderAtATime) {
  testing::ScopedTempDir dir;
  Result<bool> first = sys::lockFolderForProcess(dir.str());
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_TRUE(first.value());
  // Held by this process now: another taking, even from here, is refused.
  Result<bool> again = sys::lockFolderForProcess(dir.str());
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_FALSE(again.value());
}

}  // namespace
}  // namespace quillmere::clitest
