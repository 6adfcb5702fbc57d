// The watch loop of the built program facing what Windows adds: Japanese
// names, files held open by another program, and the system's buffer of
// notices running full.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "converted.h"
#include "sample_images.h"
#include "system_text.h"
#include "unix_programs-win32.h"
#include "watch_fixture.h"

namespace quillmere::clitest {
namespace {

using namespace std::chrono_literals;
using test::windowsErrorText;

// Projects often live in folders with Japanese names; the logged paths keep
// every character, in the initial pass and in the loop.
TEST_F(WatchTest, JapaneseNamesThroughThePassAndTheLoop) {
  projectDir_ = "ゲーム 制作";
  file(projectDir_ + "/RPG_RT.exe", {});
  file(projectDir_ + "/Charset/主人公.png", pngWithColours(40));
  start({"Charset", "Picture"}, {}, {}, {convertedLine(path(projectDir_ + "/Charset/主人公.png"))});
  EXPECT_TRUE(isPaletted(projectDir_ + "/Charset/主人公.png"));

  file(projectDir_ + "/Picture/タイトル画面.png", pngWithColours(40));
  EXPECT_EQ(nextLine(), convertedLine(path(projectDir_ + "/Picture/タイトル画面.png")));
  saveByRename(projectDir_ + "/Charset/歩行グラ.png", pngWithColours(300));
  EXPECT_EQ(nextLine(), changedFileFailedLine(path(projectDir_ + "/Charset/歩行グラ.png"),
                                              "Palette size is 300, which is too big"));
  EXPECT_EQ(nextLine(), test::tooManyColorsLine(300));
  expectNothingBefore(projectDir_ + "/Charset/最後.png");
}

// Another program's hold on a file, through the test helper: a Linux process
// cannot lock a file against a Windows one.
class HeldFileTest : public WatchTest {
 protected:
  // Holds relative with the sharing given as the helper's letters, for
  // reading, and with write for writing too.
  void hold(const std::string& relative, const std::string& share, bool write = false) {
    std::vector<std::string> args{"hold", path(relative), share};
    if (write) args.push_back("write");
    holder_ = std::make_unique<test::ChildProcess>(QUILLMERE_TEST_HELPER, args);
    std::string line;
    ASSERT_TRUE(holder_->readLine(&line, 20s));
    ASSERT_EQ(line, "holding");
  }
  void TearDown() override {
    holder_.reset();
    WatchTest::TearDown();
  }
  std::unique_ptr<test::ChildProcess> holder_;
};

// Without read sharing the open fails on every attempt: the loop gives up on
// that change and goes on, and the next change after the hold fixes the file.
TEST_F(HeldFileTest, HeldWithoutReadSharingIsRetriedThenLeft) {
  start({"Charset"});
  const Bytes original = pngWithColours(40);
  file("outside/held.png", original);
  hold("outside/held.png", "wd");
  // Moved in while held: one created change.
  fs::rename(dir_.path() / "outside/held.png", dir_.path() / "Charset/held.png");
  const std::string p = path("Charset/held.png");
  EXPECT_EQ(nextLine(),
            unableToFixLine(p, "open " + p + ": " + windowsErrorText(ERROR_SHARING_VIOLATION)));
  holder_.reset();
  EXPECT_TRUE(contents("Charset/held.png") == original) << "the held file was changed";
  touch("Charset/held.png");
  EXPECT_EQ(nextLine(), convertedLine(p));
  expectNothingBefore("Charset/last.png");
}

// Without delete sharing the file converts, but moving it aside fails once
// the file service's wait is over: that file's line, the source as it was,
// the new file removed again, and the watch goes on; the next change after
// the hold converts it.
TEST_F(HeldFileTest, HeldWithoutDeleteSharingIsTheFilesLine) {
  file("Charset/held.png", palettedPng());  // the pass leaves it alone
  start({"Charset"});
  hold("Charset/held.png", "rw");
  const Bytes trueColour = pngWithColours(40);
  file("Charset/held.png", trueColour);
  const std::string p = path("Charset/held.png");
  EXPECT_EQ(nextLine(), changedFileFailedLine(
                            p, "Unable to backup original file: rename " + p + " " + p +
                                   ".beforeVeskFix: " + windowsErrorText(ERROR_SHARING_VIOLATION)));
  expectNothingBefore("Charset/other.png");
  holder_.reset();
  EXPECT_TRUE(contents("Charset/held.png") == trueColour) << "the source was changed";
  EXPECT_FALSE(fs::exists(dir_.path() / "Charset/held.png.afterVeskFix"));
  EXPECT_FALSE(fs::exists(dir_.path() / "Charset/held.png.beforeVeskFix"));
  touch("Charset/held.png");
  EXPECT_EQ(nextLine(), convertedLine(p));
  expectNothingBefore("Charset/last.png");
}

// A program that has the file open for writing, even one that shares its
// deletion, may write more into it: the file is left alone while it is held,
// in the loop without a line, in the pass until after the others and then
// with one. After the hold, the next change converts it.
TEST_F(HeldFileTest, HeldForWritingIsLeftAloneWhileHeld) {
  const Bytes original = pngWithColours(40);
  file("Charset/held.png", original);
  file("Charset/other.png", pngWithColours(20));
  hold("Charset/held.png", "rwd", true);
  const std::string p = path("Charset/held.png");
  ProcessResult r = run({"-fix", path()});
  EXPECT_EQ(r.stderrText, test::skipped(p, p + " is open for writing in another program") +
                              test::converted(path("Charset/other.png")));
  EXPECT_TRUE(contents("Charset/held.png") == original) << "the held file was changed";

  start({"Charset"}, {}, {},
        {skippingLine(p, p + " is open for writing in another program"), kNoFilesConvertedLine});
  touch("Charset/held.png");
  expectNothingBefore("Charset/marker.png");
  EXPECT_TRUE(contents("Charset/held.png") == original) << "the held file was changed";
  holder_.reset();
  touch("Charset/held.png");
  EXPECT_EQ(nextLine(), convertedLine(p));
  expectNothingBefore("Charset/last.png");
}

// An editor that saves through one handle and keeps it open a while after
// its last write, or writes in pieces far apart: while it holds the file
// nothing is said, and once it lets go the save is converted, once, though
// Windows tells of no close.
TEST_F(WatchTest, AWriterThatHoldsItsFileIsWaitedFor) {
  start({"Charset"});
  const Bytes image = test::encodeSample(test::makeCharset(3));
  file("outside/source.png", image);
  struct Case {
    const char* name;
    int pieces, apartMs, holdMs;
  } cases[] = {
      {"held0.png", 1, 0, 0},     {"held50.png", 1, 0, 50}, {"held200.png", 1, 0, 200},
      {"held3s.png", 1, 0, 3000}, {"slow.png", 3, 1500, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = std::string("Charset/") + c.name;
    test::ChildProcess writer(
        QUILLMERE_TEST_HELPER,
        {"write", path(rel), path("outside/source.png"), std::to_string(c.pieces),
         std::to_string(c.apartMs), std::to_string(c.holdMs)});
    std::string line;
    ASSERT_TRUE(writer.readLine(&line, 20s));
    ASSERT_EQ(line, "closed");
    EXPECT_EQ(nextLine(), convertedLine(path(rel)));
    EXPECT_EQ(contents(rel), test::convertedBytes(image).value());
  }
  expectNothingBefore("Charset/last.png");
}

// The loop is held in the handling of slow.png while notices pile up beyond
// what the queue and the system's buffer hold, 40 saves among them: one
// "Watcher error" line, the folder looked at again, and every save converted
// once.
TEST_F(WatchTest, OverflowIsReportedAndNoSaveIsLost) {
  file("Charset/a.txt", {});
  file("Charset/b.txt", {});
  // The handling of slow.png waits until the flood is over.
  start({"Charset"}, {}, "OpenRead:slow.png:1:until=flood.done");
  saveByRename("Charset/slow.png", pngWithColours(40));
  const std::wstring files[2] = {(dir_.path() / "Charset/a.txt").wstring(),
                                 (dir_.path() / "Charset/b.txt").wstring()};
  std::set<std::string> saved = {path("Charset/slow.png")};
  // Two files take turns, so that no notice repeats the one before it. Far
  // more than the queue, one batch and the system's buffer hold together.
  for (int i = 0; i < 20000; ++i) {
    SetFileAttributesW(files[i % 2].c_str(),
                       i % 4 < 2 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
    if (i % 500 == 0) {
      const std::string rel = "Charset/save" + std::to_string(i / 500) + ".png";
      saveByRename(rel, pngWithColours(40 + i / 500));
      saved.insert(path(rel));
    }
  }
  file("Charset/flood.done", {});
  const std::string error =
      watcherErrorLine("ReadDirectoryChangesW came back short for " + path("Charset") +
                       ": the system's buffer of notices ran full, changes were lost");
  const LineCount lines = countLines(saved.size(), error);
  EXPECT_EQ(lines.errors, 1);
  EXPECT_EQ(lines.other, std::vector<std::string>{});
  std::map<std::string, int> converted = lines.converted;
  for (const std::string& p : saved) EXPECT_EQ(converted[p], 1) << p;
  expectNothingBefore("Charset/last.png");
}

// Under Wine the Linux host can mount a small tmpfs under the project, as
// the native full-disk tests do: a Windows program has no way of its own to
// fill a disk on cue. On Windows itself the test is skipped.
class FullDiskTest : public WatchTest {
 protected:
  // Runs a shell command on the host in the test's folder and waits until it
  // is done; false when it failed or there is no host. Wine hands over no
  // exit status of a host program, so the command leaves a file that says.
  bool onHost(const std::string& command) {
    const fs::path done = dir_.path() / "host.done", failed = dir_.path() / "host.failed";
    fs::remove(done);
    fs::remove(failed);
    const std::wstring line = L"/bin/sh -c \"(" + fs::u8path(command).wstring() +
                              L") >/dev/null 2>&1 && touch host.done || touch host.failed\"";
    if (!test::startUnix(dir_.path(), line)) return false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(done) && !fs::exists(failed) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    return fs::exists(done);
  }

  void TearDown() override {
    WatchTest::TearDown();
    if (mounted_) onHost("umount -l game");
  }

  bool mounted_ = false;
};

// While watching, a save that finds the disk full is that file's line; the
// watch goes on, and once there is room the file's next save is converted.
TEST_F(FullDiskTest, TheWatchOutlivesAFullDisk) {
  folder("game");
  mounted_ = onHost("mount -t tmpfs -o size=2m tmpfs game");
  if (!mounted_) {
    GTEST_SKIP() << "cannot mount a tmpfs for the full disk: the test needs Wine's Linux host "
                    "and the right to mount there, as root has";
  }
  projectDir_ = "game";
  file("game/RPG_RT.exe", {});
  start({"Charset"});
  const Bytes hero = test::encodeSample(test::makeChipset(7));
  // Room for the saved image, and not one page more.
  const size_t room = (hero.size() + 4095) / 4096 * 4096;
  ASSERT_TRUE(onHost("dd if=/dev/zero of=game/filler bs=4096; truncate -s -" +
                     std::to_string(room) + " game/filler"));
  file("game/Charset/hero.png", hero);
  const std::string p = path("game/Charset/hero.png");
  EXPECT_EQ(nextLine(), changedFileFailedLine(p, "write " + p + ".afterVeskFix: " +
                                                     windowsErrorText(ERROR_DISK_FULL)));
  EXPECT_TRUE(contents("game/Charset/hero.png") == hero) << "the file was changed";

  ASSERT_TRUE(onHost("rm game/filler"));
  file("game/Charset/hero.png", hero);  // saved again
  EXPECT_EQ(nextLine(), convertedLine(p));
  expectNothingBefore("game/Charset/last.png");
  EXPECT_TRUE(contents("game/Charset/hero.png") == test::convertedBytes(hero).value());
}

}  // namespace
}  // namespace quillmere::clitest
