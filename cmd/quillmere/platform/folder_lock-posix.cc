// The project lock on Linux, keyed on the folder's device and inode so that a
// link, a bind mount or "game/." lead to one lock: a Unix socket named after
// them, which any process that reaches the folder may bind (even one that may
// not list it), and flock on the folder where it opens, which also reaches
// another network namespace and older quillmeres.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <utility>

#include "platform/folder_lock.h"
#include "platform/text-posix.h"

namespace quillmere::sys {

namespace {

using posix::systemError;

// One hold tried: its descriptor, another holder's (busy), or the refusal.
struct Hold {
  int fd = -1;
  bool busy = false;
  Error err;

  static Hold taken(int fd) { return {fd, false, Error()}; }
  static Hold refused() { return {-1, true, Error()}; }
  static Hold failed(Error err) { return {-1, false, std::move(err)}; }
};

// A name in Linux's abstract namespace: no file is made, and the name is
// free again once the socket's last descriptor closes.
Hold bindFolderName(const std::string& path, const struct stat& st) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Hold::failed(systemError("socket", path, errno));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The leading NUL of sun_path marks the abstract namespace; the name's
  // length is the address's, with no NUL at its end.
  int n = std::snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "quillmere-project-%jx-%jx",
                        uintmax_t(st.st_dev), uintmax_t(st.st_ino));
  socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(n));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) return Hold::taken(fd);
  int code = errno;
  ::close(fd);
  if (code == EADDRINUSE) return Hold::refused();
  return Hold::failed(systemError("bind", path, code));
}

// The flock is this descriptor's: no other, even in this process, takes it.
Hold flockFolder(const std::string& path, int dirFd) {
  while (::flock(dirFd, LOCK_EX | LOCK_NB) != 0) {
    int code = errno;
    if (code == EINTR) continue;
    if (code == EWOULDBLOCK) return Hold::refused();
    return Hold::failed(systemError("flock", path, code));
  }
  return Hold::taken(dirFd);
}

}  // namespace

Result<FolderLock> FolderLock::take(const std::string& path) {
  // The identity of the open folder: both holds on one folder, whatever the
  // path comes to meanwhile.
  int dirFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Error openErr = dirFd < 0 ? systemError("open", path, errno) : Error();
  struct stat st;
  if ((dirFd >= 0 ? ::fstat(dirFd, &st) : ::stat(path.c_str(), &st)) != 0) {
    Error err = systemError("stat", path, errno);
    if (dirFd >= 0) ::close(dirFd);
    return err;
  }
  // The socket first, in every quillmere: whichever binds the name wins, and
  // the others are refused before they reach the flock.
  Hold named = bindFolderName(path, st);
  if (named.busy) {
    if (dirFd >= 0) ::close(dirFd);
    return FolderLock();
  }
  FolderLock lock;  // closes what it holds on every return but the last
  lock.holds_[0] = named.fd;
  Hold flocked = dirFd >= 0 ? flockFolder(path, dirFd) : Hold::failed(openErr);
  if (flocked.fd < 0 && dirFd >= 0) ::close(dirFd);
  lock.holds_[1] = flocked.fd;
  if (flocked.busy) return FolderLock();
  // Neither hold offered (a file system without locks): the caller goes on.
  if (!lock.held()) return flocked.err;
  return lock;
}

void FolderLock::release(intptr_t handle) { ::close(int(handle)); }

}  // namespace quillmere::sys
