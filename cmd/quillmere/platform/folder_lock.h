// The project lock: one quillmere at a time on a project folder, however its
// path is spelt. One implementation per system: folder_lock-posix.cc and
// folder_lock-win32.cc.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "quillmere/error.h"

namespace quillmere::sys {

// A lock that one holder at a time can take on a folder, released when the
// object goes or its process ends, killed or not. Move-only.
class FolderLock {
 public:
  // Takes the lock on the folder at path: held() tells whether it was
  // free. An error when the system cannot lock the folder at all.
  static Result<FolderLock> take(const std::string& path);

  FolderLock() = default;
  FolderLock(FolderLock&& other) noexcept : holds_(std::exchange(other.holds_, kNoHolds)) {}
  FolderLock& operator=(FolderLock&& other) noexcept {
    if (this != &other) {
      releaseAll();
      holds_ = std::exchange(other.holds_, kNoHolds);
    }
    return *this;
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() { releaseAll(); }

  bool held() const { return holds_ != kNoHolds; }

 private:
  static constexpr intptr_t kNoHandle = -1;
  // The lock is two holds on the folder, taken together: two ways the system
  // offers, each of which another quillmere may be able to use alone. Either
  // may be missing where the system does not offer it for this folder.
  using Holds = std::array<intptr_t, 2>;
  static constexpr Holds kNoHolds = {kNoHandle, kNoHandle};

  static void release(intptr_t handle);
  void releaseAll() {
    for (intptr_t& handle : holds_) {
      if (handle != kNoHandle) release(std::exchange(handle, kNoHandle));
    }
  }

  Holds holds_ = kNoHolds;
};

}  // namespace quillmere::sys
