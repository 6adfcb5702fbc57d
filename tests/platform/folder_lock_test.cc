// The project lock on a real folder: one holder at a time, free again once
// the holder lets go.
#include "platform/folder_lock.h"

#include <gtest/gtest.h>

#include <optional>

#include "temp_dir.h"

namespace quillmere {
namespace {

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

}  // namespace
}  // namespace quillmere
