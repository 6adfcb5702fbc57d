// The inotify notifier on real folders: which changes each action on the disk
// yields, and that nothing is lost while the main thread does not take them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "notifier_fixture.h"
#include "platform/notifier.h"
#include "temp_dir.h"

namespace quillmere::sys {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using notifiertest::Watched;
using test::ScopedTempDir;

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

TEST(NotifierTest, EachActionYieldsItsChanges) {
  const notifiertest::ActionCase cases[] = {
      {"new file written and closed",
       {},
       [](const fs::path& d) { writeText(d / "Charset/a.png", "data"); },
       {{"a.png", ChangeKind::Created}, {"a.png", ChangeKind::Written}}},
      {"existing file rewritten: one change per close, none per write",
       [](const fs::path& d) { writeText(d / "Charset/a.png", "old"); },
       [](const fs::path& d) {
         int fd = open((d / "Charset/a.png").c_str(), O_WRONLY | O_TRUNC);
         for (int i = 0; i < 20; ++i) ASSERT_EQ(write(fd, "xx", 2), 2);
         close(fd);
       },
       {{"a.png", ChangeKind::Written}}},
      {"renamed within the folder",
       [](const fs::path& d) { writeText(d / "Charset/a.tmp", "x"); },
       [](const fs::path& d) { fs::rename(d / "Charset/a.tmp", d / "Charset/a.png"); },
       {{"a.tmp", ChangeKind::RenamedAway}, {"a.png", ChangeKind::Created}}},
      {"moved in from elsewhere",
       [](const fs::path& d) { writeText(d / "a.png", "x"); },
       [](const fs::path& d) { fs::rename(d / "a.png", d / "Charset/a.png"); },
       {{"a.png", ChangeKind::Created}}},
      {"moved away",
       [](const fs::path& d) { writeText(d / "Charset/a.png", "x"); },
       [](const fs::path& d) { fs::rename(d / "Charset/a.png", d / "a.png"); },
       {{"a.png", ChangeKind::RenamedAway}}},
      {"deleted",
       [](const fs::path& d) { writeText(d / "Charset/a.png", "x"); },
       [](const fs::path& d) { fs::remove(d / "Charset/a.png"); },
       {{"a.png", ChangeKind::Removed}}},
      {"attributes changed arrive as written",
       [](const fs::path& d) { writeText(d / "Charset/a.png", "x"); },
       [](const fs::path& d) { chmod((d / "Charset/a.png").c_str(), 0444); },
       {{"a.png", ChangeKind::Written}}},
      {"read: nothing, or our own reads would never end",
       [](const fs::path& d) { writeText(d / "Charset/a.png", "x"); },
       [](const fs::path& d) {
         std::ifstream in(d / "Charset/a.png");
         std::string s;
         in >> s;
       },
       {}},
      {"a file in a subfolder: nothing",
       [](const fs::path& d) { fs::create_directory(d / "Charset/sub"); },
       [](const fs::path& d) { writeText(d / "Charset/sub/b.png", "x"); },
       {}},
      {"the folder deleted: its files, then the folder itself once",
       [](const fs::path& d) { writeText(d / "Charset/a.png", "x"); },
       [](const fs::path& d) {
         fs::remove_all(d / "Charset");
         // A new folder of the same name is not watched.
         fs::create_directory(d / "Charset");
         writeText(d / "Charset/c.png", "x");
       },
       {{"a.png", ChangeKind::Removed}, {"", ChangeKind::Removed}}},
      {"the folder moved away: the folder once, then nothing from it",
       {},
       [](const fs::path& d) {
         fs::rename(d / "Charset", d / "Elsewhere");
         writeText(d / "Elsewhere/c.png", "x");
       },
       {{"", ChangeKind::Removed}}},
  };
  notifiertest::expectChangesOfEachAction(cases);
}

// Once the change that says a folder went away is delivered, the notifier no
// longer counts it as watched.
TEST(NotifierTest, AFolderThatWentAwayIsNoLongerWatched) {
  for (bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "deleted" : "moved away");
    Watched w;
    if (deleted) {
      fs::remove_all(w.dir.path() / "Charset");
    } else {
      fs::rename(w.dir.path() / "Charset", w.dir.path() / "Elsewhere");
    }
    EXPECT_EQ(w.changesUntilSentinel(), (std::vector<Change>{{w.charset(), ChangeKind::Removed}}));
    EXPECT_FALSE(w.notifier->isWatching(w.charset()));
    EXPECT_TRUE(w.notifier->isWatching(w.dir.str("Chipset")));
  }
}

TEST(NotifierTest, AddingAFolderThatCannotBeWatchedFails) {
  ScopedTempDir dir;
  writeText(dir.path() / "file", "x");
  auto created = Notifier::create();
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created.value()->addFolder(dir.str("missing")).message(),
            "inotify_add_watch: No such file or directory");
  EXPECT_EQ(created.value()->addFolder(dir.str("file")).message(),
            "inotify_add_watch: Not a directory");
}

// While nobody takes changes the notifier thread waits at 50 and the system
// holds the rest: none is lost, and a folder can still be added meanwhile.
TEST(NotifierTest, NothingIsLostWhileTheQueueIsFull) {
  ScopedTempDir dir;
  fs::create_directory(dir.path() / "Charset");
  fs::create_directory(dir.path() / "Chipset");
  auto created = Notifier::create();
  ASSERT_TRUE(created) << created.error().message();
  Notifier& notifier = *created.value();
  ASSERT_FALSE(notifier.addFolder(dir.str("Charset")));
  constexpr int kFiles = 200;
  for (int i = 0; i < kFiles; ++i) writeText(dir.path() / "Charset" / std::to_string(i), "x");

  auto added =
      std::async(std::launch::async, [&] { return notifier.addFolder(dir.str("Chipset")); });
  // On failure the notifier's destructor releases the waiting addition.
  ASSERT_EQ(added.wait_for(10s), std::future_status::ready) << "the addition waits for ever";
  EXPECT_FALSE(added.get());

  writeText(dir.path() / "Chipset" / "last", "x");
  std::vector<Change> changes;
  while (changes.size() < 2 * kFiles + 2) {
    std::optional<NotifierEvent> event = notifier.nextFor(10s);
    ASSERT_TRUE(event) << changes.size() << " changes came";
    ASSERT_FALSE(event->isError) << event->error.message();
    changes.push_back(event->change);
  }
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = dir.str("Charset") + "/" + std::to_string(i);
    EXPECT_EQ(changes[2 * i], (Change{path, ChangeKind::Created}));
    EXPECT_EQ(changes[2 * i + 1], (Change{path, ChangeKind::Written}));
  }
  EXPECT_EQ(changes[2 * kFiles].path, dir.str("Chipset") + "/last");
}

// More notices than the system holds: the lost ones are announced by a marker
// change and then an error, and the notifier goes on.
TEST(NotifierTest, OverflowIsReportedAndWatchingGoesOn) {
  long maxQueued = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> maxQueued;
  if (maxQueued <= 0 || maxQueued > 1'000'000) GTEST_SKIP() << "inotify's queue limit is unknown";
  Watched w([](const fs::path& d) {
    writeText(d / "Charset/a.txt", "x");
    writeText(d / "Charset/b.txt", "x");
  });
  const std::string files[2] = {w.charset("a.txt"), w.charset("b.txt")};
  // Nobody takes changes meanwhile, so the notifier thread stops reading once
  // 50 are queued and its read buffer is full, and the system's queue runs
  // full. The two files take turns: the system merges a notice into an equal
  // one just before it.
  const long notices = 2 * maxQueued + 4096;
  for (long i = 0; i < notices; ++i) chmod(files[i % 2].c_str(), 0644);

  // The error is handed over before the marker is queued, so that a taker
  // meets the marker only after the error; it may see the error before the
  // changes still queued.
  std::vector<Change> changes;
  int errors = 0;
  while (errors == 0 || changes.empty() || changes.back() != Change{"", 0}) {
    std::optional<NotifierEvent> event = w.notifier->nextFor(10s);
    ASSERT_TRUE(event) << "no overflow report after " << changes.size() << " changes";
    if (event->isError) {
      EXPECT_EQ(event->error.message(), "inotify's queue of notices overflowed: changes were lost");
      ++errors;
    } else {
      if (event->change.kind == 0) {
        EXPECT_EQ(errors, 1) << "the marker came before the error";
      }
      changes.push_back(event->change);
    }
  }
  EXPECT_EQ(errors, 1);
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back(), (Change{"", 0}));
  for (size_t i = 0; i + 1 < changes.size(); ++i) {
    EXPECT_EQ(changes[i], (Change{files[i % 2], ChangeKind::Written}));
  }
  EXPECT_LT(changes.size(), size_t(notices));

  chmod(files[0].c_str(), 0600);
  EXPECT_EQ(w.changesUntilSentinel(), (std::vector<Change>{{files[0], ChangeKind::Written}}));
}

}  // namespace
}  // namespace quillmere::sys
