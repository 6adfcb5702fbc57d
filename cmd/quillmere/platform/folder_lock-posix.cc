// The project lock on POSIX: flock on the folder's own descriptor.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/folder_lock.h"
#include "platform/text-posix.h"

namespace quillmere::sys {

namespace {

using posix::systemError;

int fd(intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

Result<FolderLock> FolderLock::take(const std::string& path) {
  // The lock belongs to this open descriptor: closing it releases the lock,
  // and a second descriptor, even in this process, cannot take it meanwhile.
  int dirFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return systemError("open", path, errno);
  while (::flock(dirFd, LOCK_EX | LOCK_NB) != 0) {
    int code = errno;
    if (code == EINTR) continue;
    ::close(dirFd);
    if (code == EWOULDBLOCK) return FolderLock();
    return systemError("flock", path, code);
  }
  return FolderLock(dirFd);
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (held()) ::close(fd(handle_));
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (held()) ::close(fd(handle_));
}

}  // namespace quillmere::sys
