// The watch loop of the built program facing what only Linux shows on cue: a
// watched folder deleted, and more notices than the system holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "converted.h"
#include "watch_fixture.h"

namespace quillmere::clitest {
namespace {

TEST_F(WatchTest, DeletedFolderLeavesTheLoopRunning) {
  start({"Charset", "Chipset"});
  file("Charset/a.txt", {});
  fs::remove_all(dir_.path() / "Charset");
  expectNothingBefore("Chipset/last.png");
}

// A FIFO under a PNG name (a tar archive can carry one) is no file to read:
// opening it does not wait for a writer, and the loop goes on.
TEST_F(WatchTest, AFifoUnderAPngNameDoesNotBlockTheLoop) {
  start({"Charset"});
  const std::string fifo = path("Charset/pipe.png");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(nextLine(), "Was unable to fix file: " + fifo + ", internal error: open " + fifo +
                            ": not a regular file");
  expectNothingBefore("Charset/last.png");
}

// A program that keeps its file open and saves again through the same
// descriptor: while it holds the file the file is left alone, and its close
// brings the last save, which is converted.
TEST_F(WatchTest, AFileKeptOpenForWritingIsConvertedOnceClosed) {
  start({"Charset"});
  const Bytes red = pngWithColours(40), blue = pngWithColours(50);
  file("outside/held.png", red);
  int fd = ::open(path("outside/held.png").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  fs::rename(dir_.path() / "outside/held.png", dir_.path() / "Charset/held.png");
  // Its created change was handled before this one, without a line.
  expectNothingBefore("Charset/marker.png");
  EXPECT_TRUE(contents("Charset/held.png") == red) << "the held file was changed";

  EXPECT_EQ(::ftruncate(fd, 0), 0);
  EXPECT_EQ(::pwrite(fd, blue.data(), blue.size(), 0), ssize_t(blue.size()));
  ::close(fd);
  EXPECT_EQ(nextLine(), "Converted file to 8-bit PNG: " + path("Charset/held.png"));
  EXPECT_TRUE(contents("Charset/held.png") == test::convertedBytes(blue)) << "not the last save";
  expectNothingBefore("Charset/last.png");
}

TEST_F(WatchTest, LostChangesAreReportedAndTheLoopGoesOn) {
  long maxQueued = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> maxQueued;
  if (maxQueued <= 0 || maxQueued > 1'000'000) GTEST_SKIP() << "inotify's queue limit is unknown";
  file("Charset/a.txt", {});
  file("Charset/b.txt", {});
  // The loop sleeps in the handling of slow.png while the notices pile up.
  start({"Charset"}, {}, "OpenRead:slow.png:1:sleep=1000");
  saveByRename("Charset/slow.png", pngWithColours(40));
  const std::string files[2] = {path("Charset/a.txt"), path("Charset/b.txt")};
  // Two files take turns: the system merges a notice into an equal one
  // just before it.
  for (long i = 0; i < 2 * maxQueued + 4096; ++i) chmod(files[i % 2].c_str(), 0644);

  EXPECT_EQ(nextLine(), "Converted file to 8-bit PNG: " + path("Charset/slow.png"));
  EXPECT_EQ(nextLine(), "Watcher error: inotify's queue of notices overflowed: changes were lost");
  expectNothingBefore("Charset/last.png");
}

}  // namespace
}  // namespace quillmere::clitest
