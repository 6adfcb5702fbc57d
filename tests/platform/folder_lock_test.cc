// The project lock on a real folder: one holder at a time, free again once
// the holder lets go, and no folder held up by another's lock.
#include "platform/folder_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "temp_dir.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

TEST(FolderLockTest, OneHolderAtATime) {
  test::ScopedTempDir dir;
  std::optional<sys::FolderLock> first;
  {
    Result<sys::FolderLock> taken = sys::FolderLock::take(dir.str());
    ASSERT_TRUE(taken.ok()) << taken.error().message();
    EXPECT_TRUE(taken->held());
    first = std::move(taken).value();
  }
  EXPECT_TRUE(first->held());
  // Another taking, even from this process, is refused while it is held.
  Result<sys::FolderLock> again = sys::FolderLock::take(dir.str());
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_FALSE(again->held());
  first.reset();
  Result<sys::FolderLock> after = sys::FolderLock::take(dir.str());
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_TRUE(after->held());
}

// The lock is the folder's own: its parent, a sibling and a subfolder, on
// the same volume, each have their own.
TEST(FolderLockTest, OtherFoldersAreNotHeldUp) {
  test::ScopedTempDir dir;
  fs::create_directories(dir.path() / "game" / "Charset");
  fs::create_directory(dir.path() / "other");
  std::vector<sys::FolderLock> locks;
  for (const char* folder : {"game", "", "other", "game/Charset"}) {
    Result<sys::FolderLock> taken = sys::FolderLock::take(dir.str(folder));
    ASSERT_TRUE(taken.ok()) << taken.error().message();
    EXPECT_TRUE(taken->held()) << "'" << folder << "' was held up";
    locks.push_back(std::move(taken).value());
  }
}

}  // namespace
}  // namespace quillmere
