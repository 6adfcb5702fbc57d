// The project lock: one quillmere at a time on a project folder. One
// implementation per system: folder_lock-posix.cc and folder_lock-win32.cc.
#pragma once

#include <cstdint>
#include <string>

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
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  bool held() const { return handle_ != kNoHandle; }

 private:
  static constexpr intptr_t kNoHandle = -1;
  explicit FolderLock(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = kNoHandle;
};

}  // namespace quillmere::sys
