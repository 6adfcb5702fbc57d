// The check the project lock's tests share: two paths lead to one lock.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/folder_lock.h"

namespace quillmere::test {

// Takes the lock through one path, then through the other, which must be
// refused while the first holds it; both ways round.
inline void expectOneLock(const std::string& a, const std::string& b) {
  for (const auto& [first, second] : {std::pair(a, b), std::pair(b, a)}) {
    Result<sys::FolderLock> holder = sys::FolderLock::take(first);
    ASSERT_TRUE(holder.ok()) << holder.error().message();
    ASSERT_TRUE(holder->held()) << first;
    Result<sys::FolderLock> other = sys::FolderLock::take(second);
    ASSERT_TRUE(other.ok()) << other.error().message();
    EXPECT_FALSE(other->held()) << second << " was not refused while " << first << " held the lock";
  }
}

}  // namespace quillmere::test
