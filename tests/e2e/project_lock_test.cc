// One quillmere at a time on a project: a second start ends before it
// touches a file, and the lock goes with the process that held it.
#include <chrono>
#include <filesystem>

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
  EXPECT_EQ(nextLine(), convertedLine(path("Charset/waiting.png")));

  // Another project is not held up.
  test::ScopedTempDir other;
  test::writeFile(other.path() / "RPG_RT.exe", {});
  ProcessResult elsewhere = run({"-fix", other.str()});
  EXPECT_EQ(elsewhere.exitStatus, 0) << elsewhere.stderrText;

  // A killed process leaves no lock behind.
  child_->kill();
  EXPECT_EQ(child_->wait(20s), -1);
  ProcessResult after = run({"-fix", path()});
  EXPECT_EQ(after.exitStatus, 0) << after.stderrText;
  EXPECT_EQ(after.stderrText, kNoFilesConverted);
}

}  // namespace
}  // namespace quillmere::clitest
