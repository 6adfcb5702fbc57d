// The watch loop under load: thousands of images saved into watched folders
// in bursts, each written under a name of its own and renamed into place, as
// paint programs save. Every image is converted exactly once; where the
// system's queue of notices overflows, a "Watcher error" line says so, the
// loop goes on and looks at the folders again, and the files whose changes
// were lost are converted all the same. No temporary file stays behind, and
// the program's memory grows with the number of images by no more than the
// table of their versions. QUILLMERE_WATCH_FILES sets how many images the
// first test saves (default 2000).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "proc_status.h"
#include "sample_images.h"
#include "settings.h"
#include "watch_fixture.h"

// Under AddressSanitizer freed memory waits in a quarantine of hundreds of
// MiB, so the program's resident memory grows by design there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryIsTelling = false;
#else
constexpr bool kMemoryIsTelling = true;
#endif

namespace quillmere::clitest {
namespace {

using namespace std::chrono_literals;

using test::statusKiB;

class WatchStressTest : public WatchTest {
 protected:
  // Lines of the program, read on a thread of their own so that the program
  // never waits on a full pipe while the test writes.
  void startReading() {
    reader_ = std::thread([this] {
      std::string line;
      while (!stop_) {
        if (!child_->readLine(&line, 100ms)) continue;
        std::lock_guard<std::mutex> lock(mu_);
        lines_.push_back(line);
      }
    });
  }
  void stopReading() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }
  void TearDown() override {
    stopReading();
    WatchTest::TearDown();
  }

  // Waits until `done` holds for the lines so far, or the deadline passes.
  template <typename Done>
  bool waitFor(Done done, std::chrono::seconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (done(lines_)) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Saves `count` images, from number `first` on, into the folders in turn.
  void saveBurst(int first, int count) {
    for (int i = first; i < first + count; ++i) {
      const std::string rel = kFolders[i % 2] + "/img" + std::to_string(i) + ".png";
      saveByRename(rel, variants_[size_t(i) % variants_.size()]);
      saved_.push_back(rel);
    }
  }

  // What the lines say, and what the disk holds: every saved image converted
  // once, or, after a lost-changes report, left as it was saved; nothing
  // else in the folders.
  void expectEveryImageAccountedFor() {
    std::map<std::string, int> converted;
    int watcherErrors = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (const std::string& line : lines_) {
        if (line.rfind(kWatcherErrorPrefix, 0) == 0) {
          ++watcherErrors;
          continue;
        }
        ASSERT_EQ(line.rfind(kConvertedPrefix, 0), 0u) << line;
        ++converted[line.substr(kConvertedPrefix.size())];
      }
    }
    std::set<std::string> names{"Charset/last.png"};
    for (size_t i = 0; i < saved_.size(); ++i) {
      const std::string& rel = saved_[i];
      names.insert(rel);
      const int times = converted.count(path(rel)) ? converted[path(rel)] : 0;
      EXPECT_LE(times, 1) << rel;
      if (times == 1) {
        EXPECT_TRUE(isPaletted(rel)) << rel;
      } else {
        EXPECT_GT(watcherErrors, 0) << rel << " was not converted and no loss was reported";
        EXPECT_EQ(contents(rel), variants_[i % variants_.size()]) << rel;
      }
    }
    lost_ = int(saved_.size()) - int(converted.size());
    watcherErrors_ = watcherErrors;
    for (const std::string& folder : kFolders) {
      for (const auto& entry : fs::directory_iterator(dir_.path() / folder)) {
        const std::string rel = folder + "/" + entry.path().filename().string();
        EXPECT_TRUE(names.count(rel)) << "left behind: " << rel;
      }
    }
  }

  // The loop still answers: a last image is converted.
  void expectStillRunning() {
    saveByRename("Charset/last.png", pngWithColours(7));
    const std::string want = convertedLine(path("Charset/last.png"));
    EXPECT_TRUE(waitFor(
        [&](const std::vector<std::string>& lines) {
          return std::find(lines.begin(), lines.end(), want) != lines.end();
        },
        30s))
        << "the loop no longer converts";
    std::lock_guard<std::mutex> lock(mu_);
    lines_.erase(std::remove(lines_.begin(), lines_.end(), want), lines_.end());
  }

  static size_t convertedCount(const std::vector<std::string>& lines) {
    size_t n = 0;
    for (const std::string& line : lines) n += line.rfind("Converted", 0) == 0 ? 1 : 0;
    return n;
  }

  void SetUp() override {
    WatchTest::SetUp();
    // Charsets and title pictures as an artist saves them, a few KiB each.
    for (uint32_t seed = 0; seed < 6; ++seed) {
      variants_.push_back(test::encodeSample(test::makeCharset(seed)));
    }
    for (uint32_t seed = 0; seed < 2; ++seed) {
      variants_.push_back(test::encodeSample(test::makePicture(seed)));
    }
  }

  const std::string kFolders[2] = {"Charset", "Picture"};
  std::vector<Bytes> variants_;
  std::vector<std::string> saved_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> lines_;
  int lost_ = 0, watcherErrors_ = 0;
};

TEST_F(WatchStressTest, ThousandsOfSavesInBursts) {
  const int total = test::intSetting("QUILLMERE_WATCH_FILES", 2000);
  const int burst = 200;
  start({"Charset", "Picture"});
  startReading();

  // Memory after the first bursts, when every buffer the loop keeps has been
  // made; then after all of them.
  long warmRss = 0, warmPeak = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (int first = 0; first < total; first += burst) {
    saveBurst(first, std::min(burst, total - first));
    // Let the loop catch up a little, as between the saves of a session.
    waitFor(
        [&](const std::vector<std::string>& lines) {
          return convertedCount(lines) + burst / 2 >= saved_.size();
        },
        30s);
    if (first == 2 * burst) {
      warmRss = statusKiB(child_->pid(), "VmRSS");
      warmPeak = statusKiB(child_->pid(), "VmHWM");
    }
  }
  // Should the system have lost changes, fewer lines come: the wait ends at
  // its deadline and the accounting below tells.
  waitFor(
      [&](const std::vector<std::string>& lines) { return convertedCount(lines) >= saved_.size(); },
      120s);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const long endRss = statusKiB(child_->pid(), "VmRSS");
  const long endPeak = statusKiB(child_->pid(), "VmHWM");

  expectStillRunning();
  stopReading();
  expectEveryImageAccountedFor();
  std::printf(
      "%zu saves in %.1f s: %d not converted, %d watcher errors; VmRSS %ld -> %ld KiB, "
      "VmHWM %ld -> %ld KiB\n",
      saved_.size(), seconds, lost_, watcherErrors_, warmRss, endRss, warmPeak, endPeak);
  if (kMemoryIsTelling && total > 2 * burst) {
    // The loop keeps each image's version, some 100 bytes a name; nothing
    // else may grow with the saves.
    const long table = long(saved_.size()) * 128 / 1024;
    EXPECT_LE(endPeak, warmPeak + 4096 + table) << "the program's memory grew with the files";
    EXPECT_LE(endRss, warmRss + 4096 + table) << "the program's memory grew with the files";
  }
}

// A burst far larger than the system's queue of notices while the loop is
// busy with one slow file: the loss is reported, the loop goes on, and looks
// at the folders again: no image is left unconverted.
TEST_F(WatchStressTest, BurstWhileTheLoopIsBusyIsReportedAndRecovered) {
  long maxQueued = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> maxQueued;
  if (maxQueued <= 0 || maxQueued > 100'000)
    GTEST_SKIP() << "inotify's queue limit is unknown or too large";
  start({"Charset", "Picture"}, {}, "OpenRead:img0.png:1:sleep=3000");
  startReading();
  // Each save is four notices (created, written, moved away, moved in).
  const auto burstBegin = std::chrono::steady_clock::now();
  saveBurst(0, int(maxQueued / 4) + 1000);
  const double burstSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - burstBegin).count();
  waitFor(
      [&](const std::vector<std::string>& lines) {
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
          return l.rfind(kWatcherErrorPrefix, 0) == 0;
        });
      },
      60s);
  expectStillRunning();
  // Nothing more is coming once the loop answers the last image and is
  // quiet for a while.
  size_t seen = 0;
  for (;;) {
    std::this_thread::sleep_for(1s);
    std::lock_guard<std::mutex> lock(mu_);
    if (lines_.size() == seen) break;
    seen = lines_.size();
  }
  stopReading();
  expectEveryImageAccountedFor();
  EXPECT_GT(watcherErrors_, 0);
  EXPECT_EQ(lost_, 0);
  std::printf("%zu saves in %.2f s into a busy loop: %d not converted, %d watcher errors\n",
              saved_.size(), burstSeconds, lost_, watcherErrors_);

  // The next start finds nothing left to do.
  child_.reset();
  test::ProcessResult r = run({"-fix", path()});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.stderrText, kNoFilesConverted);
  for (const std::string& rel : saved_) EXPECT_TRUE(isPaletted(rel)) << rel;
}

}  // namespace
}  // namespace quillmere::clitest
