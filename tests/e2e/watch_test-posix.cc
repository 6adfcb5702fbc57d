// The watch loop of the built program facing what only Linux shows on cue: a
// watched folder deleted, more notices than the system holds, a file kept
// open for writing, links, and names with control characters.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "converted.h"
#include "sample_images.h"
#include "watch_fixture.h"

namespace quillmere::clitest {
namespace {

// A folder deleted and made anew (a checkout) is watched again once it is
// back, and its files are converted.
TEST_F(WatchTest, DeletedFolderIsWatchedAgainOnceMadeAnew) {
  start({"Charset", "Chipset"});
  file("Charset/a.txt", {});
  fs::remove_all(dir_.path() / "Charset");
  EXPECT_EQ(nextLine(), folderGoneLine(path("Charset")));
  expectNothingBefore("Chipset/alive.png");
  // Made anew elsewhere, with an image in it, and moved in whole.
  file("new/Charset/checkout.png", pngWithColours(40));
  fs::rename(dir_.path() / "new/Charset", dir_.path() / "Charset");
  EXPECT_EQ(nextLine(), folderBackLine(path("Charset")));
  EXPECT_EQ(nextLine(), convertedLine(path("Charset/checkout.png")));
  expectNothingBefore("Charset/last.png");
}

// A link saved into a watched folder is left alone, as the pass leaves it.
TEST_F(WatchTest, ALinkIsLeftAlone) {
  file("outside/target.png", pngWithColours(40));
  start({"Charset"});
  fs::create_symlink(dir_.path() / "outside/target.png", dir_.path() / "Charset/link.png");
  expectNothingBefore("Charset/last.png");
  EXPECT_TRUE(fs::is_symlink(dir_.path() / "Charset/link.png"));
  EXPECT_FALSE(isPaletted("outside/target.png"));
}

// A name with a line feed cannot forge a line, in the pass nor in the loop.
TEST_F(WatchTest, ControlCharactersInNamesAreShownAsEscapes) {
  file("Charset/a\nConverted file to 8-bit PNG: forged.png", pngWithColours(40));
  start({"Charset"}, {}, {},
        {convertedLine(path("Charset/") + "a\\nConverted file to 8-bit PNG: forged.png")});
  file("Charset/tab\there.png", pngWithColours(41));
  EXPECT_EQ(nextLine(), convertedLine(path("Charset/") + "tab\\there.png"));
  expectNothingBefore("Charset/last.png");
}

// A FIFO under a PNG name (a tar archive can carry one) is no file to read:
// opening it does not wait for a writer, and the loop goes on.
TEST_F(WatchTest, AFifoUnderAPngNameDoesNotBlockTheLoop) {
  start({"Charset"});
  const std::string fifo = path("Charset/pipe.png");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(nextLine(), unableToFixLine(fifo, "open " + fifo + ": not a regular file"));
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
  EXPECT_EQ(nextLine(), convertedLine(path("Charset/held.png")));
  EXPECT_TRUE(contents("Charset/held.png") == test::convertedBytes(blue)) << "not the last save";
  expectNothingBefore("Charset/last.png");
}

// A program that saves through one descriptor and keeps it open a while
// after its last write, or writes its file in pieces far apart: while it
// holds the file nothing is said, and once it lets go the save is converted,
// once.
TEST_F(WatchTest, AWriterThatHoldsItsFileIsWaitedFor) {
  using namespace std::chrono_literals;
  start({"Charset"});
  const Bytes image = test::encodeSample(test::makeCharset(3));
  struct Case {
    const char* name;
    std::chrono::milliseconds hold;  // after the last write
    size_t pieces;
    std::chrono::milliseconds apart;
  } cases[] = {
      {"held0.png", 0ms, 1, 0ms},     {"held50.png", 50ms, 1, 0ms}, {"held200.png", 200ms, 1, 0ms},
      {"held3s.png", 3000ms, 1, 0ms}, {"slow.png", 0ms, 3, 1500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = std::string("Charset/") + c.name;
    const int fd = ::open(path(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const size_t piece = (image.size() + c.pieces - 1) / c.pieces;
    for (size_t at = 0; at < image.size(); at += piece) {
      // The pace of the program that saves, not a wait for ours.
      if (at > 0) std::this_thread::sleep_for(c.apart);
      const size_t n = std::min(piece, image.size() - at);
      EXPECT_EQ(::write(fd, image.data() + at, n), ssize_t(n));
    }
    std::this_thread::sleep_for(c.hold);
    ::close(fd);
    EXPECT_EQ(nextLine(), convertedLine(path(rel)));
    EXPECT_EQ(contents(rel), test::convertedBytes(image).value());
  }
  expectNothingBefore("Charset/last.png");
}

// More notices than the system holds, 40 saves among them, while the loop
// is held in the handling of slow.png: one "Watcher error" line, the folders
// looked at again, and every save converted once.
TEST_F(WatchTest, LostChangesAreReportedAndNoSaveIsLost) {
  long maxQueued = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> maxQueued;
  if (maxQueued <= 0 || maxQueued > 1'000'000) GTEST_SKIP() << "inotify's queue limit is unknown";
  file("Charset/a.txt", {});
  file("Charset/b.txt", {});
  // The handling of slow.png waits until the flood is over.
  start({"Charset", "Picture"}, {}, "OpenRead:slow.png:1:until=flood.done");
  saveByRename("Charset/slow.png", pngWithColours(40));
  const std::string files[2] = {path("Charset/a.txt"), path("Charset/b.txt")};
  std::set<std::string> saved = {path("Charset/slow.png")};
  // Two files take turns: the system merges a notice into an equal one
  // just before it.
  const long notices = 2 * maxQueued + 4096;
  for (long i = 0; i < notices; ++i) {
    chmod(files[i % 2].c_str(), 0644);
    if (i % (notices / 40) == 0) {
      const std::string rel =
          std::string(i % 2 ? "Picture" : "Charset") + "/save" + std::to_string(i) + ".png";
      saveByRename(rel, pngWithColours(40 + int(saved.size())));
      saved.insert(path(rel));
    }
  }
  file("Charset/flood.done", {});
  const LineCount lines = countLines(
      saved.size(), watcherErrorLine("inotify's queue of notices overflowed: changes were lost"));
  EXPECT_EQ(lines.errors, 1);
  EXPECT_EQ(lines.other, std::vector<std::string>{});
  std::map<std::string, int> converted = lines.converted;
  for (const std::string& p : saved) EXPECT_EQ(converted[p], 1) << p;
  expectNothingBefore("Charset/last.png");
}

}  // namespace
}  // namespace quillmere::clitest
