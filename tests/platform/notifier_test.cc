// The notifier's operations for the watch loop, the same on every system:
// ending a folder's watch and taking it up again, and the queued changes of
// one file looked at and dropped.
#include "platform/notifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "notifier_fixture.h"
#include "temp_dir.h"

namespace quillmere::sys {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using notifiertest::Watched;

// A file moved in from outside the watched folders: one created change on
// every system.
void moveIn(const fs::path& dir, const std::string& name) {
  const fs::path outside = dir / (name + ".outside");
  test::writeFile(outside, {'x'});
  fs::rename(outside, dir / "Charset" / name);
}

// Waits, with a deadline, until a change of path is queued.
bool queued(Notifier& notifier, const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!notifier.hasChangeOf(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(NotifierTest, ARemovedFolderYieldsNothingUntilItIsAddedAgain) {
  Watched w;
  EXPECT_TRUE(w.notifier->isWatching(w.charset()));
  w.notifier->removeFolder(w.charset());
  EXPECT_FALSE(w.notifier->isWatching(w.charset()));
  moveIn(w.dir.path(), "unseen.png");
  EXPECT_EQ(w.changesUntilSentinel(), std::vector<Change>{});
  // Removing it again does nothing.
  w.notifier->removeFolder(w.charset());

  ASSERT_FALSE(w.notifier->addFolder(w.charset()));
  EXPECT_TRUE(w.notifier->isWatching(w.charset()));
  moveIn(w.dir.path(), "seen.png");
  // Waited for: the folder's new watch comes after the sentinel's folder,
  // and Windows tells of the two folders in no set order.
  ASSERT_TRUE(queued(*w.notifier, w.charset("seen.png")));
  EXPECT_EQ(w.changesUntilSentinel(),
            (std::vector<Change>{{w.charset("seen.png"), ChangeKind::Created}}));
}

// The created and written changes of one file are dropped from the queue;
// its other changes and those of other files stay, in their order.
TEST(NotifierTest, DropsTheQueuedCreatedAndWrittenChangesOfOneFile) {
  Watched w;
  moveIn(w.dir.path(), "a.png");
  moveIn(w.dir.path(), "b.png");
  fs::rename(w.dir.path() / "Charset/a.png", w.dir.path() / "Charset/c.png");
  ASSERT_TRUE(queued(*w.notifier, w.charset("c.png")));
  EXPECT_FALSE(w.notifier->hasChangeOf(w.charset("d.png")));

  w.notifier->dropChanges(w.charset("a.png"));
  EXPECT_TRUE(w.notifier->hasChangeOf(w.charset("a.png")));  // its renamed-away change
  EXPECT_EQ(w.changesUntilSentinel(),
            (std::vector<Change>{{w.charset("b.png"), ChangeKind::Created},
                                 {w.charset("a.png"), ChangeKind::RenamedAway},
                                 {w.charset("c.png"), ChangeKind::Created}}));
}

}  // namespace
}  // namespace quillmere::sys
