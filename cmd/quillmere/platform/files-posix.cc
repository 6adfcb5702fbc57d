// The file services on POSIX: stat, readdir, open, fsync, rename, unlink,
// fchmod and fchown, and the read lease that tells whether a file is open for
// writing.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <utility>

#include "platform/fault.h"
#include "platform/file_ends.h"
#include "platform/files.h"
#include "platform/text-posix.h"

namespace quillmere::sys {

namespace {

using posix::systemError;
using posix::systemErrorText;

uint32_t kindFromMode(mode_t mode) {
  if (S_ISREG(mode)) return 0;
  if (S_ISDIR(mode)) return EntryKind::Dir;
  if (S_ISLNK(mode)) return EntryKind::Symlink;
  if (S_ISFIFO(mode)) return EntryKind::NamedPipe;
  if (S_ISSOCK(mode)) return EntryKind::Socket;
  if (S_ISBLK(mode)) return EntryKind::Device;
  if (S_ISCHR(mode)) return EntryKind::Device | EntryKind::CharDevice;
  return EntryKind::Irregular;
}

PathStatus statWith(int (*statFn)(const char*, struct stat*), Op op, const char* opName,
                    const std::string& path) {
  PathStatus status;
  if (Error err = injectedFault(op, path)) {
    status.err = std::move(err);
    return status;
  }
  struct stat st;
  if (statFn(path.c_str(), &st) != 0) {
    int code = errno;
    status.err = systemError(opName, path, code);
    status.notFound = code == ENOENT || code == ENOTDIR;
    return status;
  }
  status.kind = kindFromMode(st.st_mode);
  return status;
}

int fd(intptr_t handle) { return static_cast<int>(handle); }

// File systems whose change time tells no more than the last-write time:
// FAT and exFAT keep none, and Linux gives them the last-write time, in its
// steps of 2 s or 10 ms; under FUSE it is whatever the daemon makes up, the
// last-write time again for exFAT and FAT drivers.
constexpr long kMsdosMagic = 0x4d44, kExfatMagic = 0x2011BAB0, kFuseMagic = 0x65735546;

bool keepsChangeTime(const struct statfs& fs) {
  return fs.f_type != kMsdosMagic && fs.f_type != kExfatMagic && fs.f_type != kFuseMagic;
}

// The digest of the ends of the regular file open as fd; 0 when they cannot
// be read.
uint64_t endsOf(int fd, uint64_t size) {
  uint8_t head[kEndBytes], tail[kEndBytes];
  const uint64_t tailAt = tailOffset(size);
  const ssize_t headLen = ::pread(fd, head, size_t(std::min<uint64_t>(size, kEndBytes)), 0);
  const ssize_t tailLen = ::pread(fd, tail, size_t(size - tailAt), off_t(tailAt));
  if (headLen < 0 || tailLen < 0) return 0;
  return digestOfEnds(head, size_t(headLen), tail, size_t(tailLen));
}

// The version that st describes. fd, when not -1, is the file open for
// reading, from which the ends are read where the file system keeps no
// change time.
FileVersion versionFromStat(const struct stat& st, int fd, bool hasChangeTime) {
  FileVersion v;
  v.identity.volume = static_cast<uint64_t>(st.st_dev);
  v.identity.index = static_cast<uint64_t>(st.st_ino);
  v.size = static_cast<uint64_t>(st.st_size);
  v.modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (hasChangeTime) {
    v.changed = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  } else if (fd >= 0 && S_ISREG(st.st_mode)) {
    v.ends = endsOf(fd, v.size);
  }
  return v;
}

// Whether the file system of the file whose status is st keeps a change
// time, asked of the open file fd or, where it is -1, of path; where it
// cannot be told, it is taken to. A device's answer is kept, for the next
// file is most likely on the same: the watch and each of the pass's workers
// ask a few times a file.
bool hasChangeTime(const struct stat& st, int fd, const std::string& path) {
  if (injectedFault(Op::ChangeTime, path)) return false;
  thread_local struct {
    bool known = false;
    dev_t device = 0;
    bool keeps = true;
  } last;
  if (last.known && last.device == st.st_dev) return last.keeps;
  struct statfs fs;
  const int rc = fd >= 0 ? ::fstatfs(fd, &fs) : ::statfs(path.c_str(), &fs);
  if (rc != 0) return true;
  last.known = true;
  last.device = st.st_dev;
  last.keeps = keepsChangeTime(fs);
  return last.keeps;
}

// The version of the file open as fd, whose status is st.
FileVersion versionOfOpen(int fd, const struct stat& st, const std::string& path) {
  return versionFromStat(st, fd, hasChangeTime(st, fd, path));
}

Error renameError(const std::string& from, const std::string& to, int code) {
  return Error::plain("rename " + from + " " + to + ": " + systemErrorText(code));
}

}  // namespace

PathStatus statPath(const std::string& path) { return statWith(::stat, Op::Stat, "stat", path); }

PathStatus lstatPath(const std::string& path) {
  return statWith(::lstat, Op::Lstat, "lstat", path);
}

Result<std::string> absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string cwd(256, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return Error::plain("getcwd: " + systemErrorText(errno));
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::char_traits<char>::length(cwd.c_str()));
  if (path.empty()) return cwd;
  return cwd + (cwd.back() == '/' ? "" : "/") + path;
}

Error listDir(const std::string& path, std::vector<DirEntry>* entries) {
  if (Error err = injectedFault(Op::ListDir, path)) return err;
  int dirFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return systemError("open", path, errno);
  DIR* dir = ::fdopendir(dirFd);
  if (dir == nullptr) {
    int code = errno;
    ::close(dirFd);
    return systemError("open", path, code);
  }
  for (;;) {
    errno = 0;
    const dirent* ent = ::readdir(dir);
    // The end, or a failure in the middle: either ends this listing.
    if (ent == nullptr) break;
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry{std::string(name), 0};
    if (ent->d_type == DT_UNKNOWN) {
      // Some file systems do not fill d_type; ask for the entry itself.
      struct stat st;
      entry.kind = ::fstatat(dirFd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
                       ? kindFromMode(st.st_mode)
                       : EntryKind::Irregular;
    } else {
      // A listing's type is a file mode's type bits, shifted.
      entry.kind = kindFromMode(DTTOIF(ent->d_type));
    }
    entries->push_back(std::move(entry));
  }
  ::closedir(dir);
  return {};
}

File::File(File&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_), version_(other.version_) {
  other.handle_ = kNoHandle;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (isOpen()) ::close(fd(handle_));
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    version_ = other.version_;
    other.handle_ = kNoHandle;
  }
  return *this;
}

File::~File() {
  if (isOpen()) ::close(fd(handle_));
}

Result<size_t> File::read(uint8_t* buf, size_t n) {
  if (Error err = injectedFault(Op::Read, path_)) return err;
  for (;;) {
    ssize_t got = ::read(fd(handle_), buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return systemError("read", path_, errno);
  }
}

Error File::write(const uint8_t* data, size_t n) {
  if (Error err = injectedFault(Op::Write, path_)) return err;
  while (n > 0) {
    ssize_t put = ::write(fd(handle_), data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return systemError("write", path_, errno);
    }
    data += put;
    n -= static_cast<size_t>(put);
  }
  return {};
}

Error File::sync() {
  if (Error err = injectedFault(Op::Sync, path_)) return err;
  while (::fsync(fd(handle_)) != 0) {
    if (errno != EINTR) return systemError("sync", path_, errno);
  }
  return {};
}

Result<FileVersion> File::currentVersion() const {
  if (Error err = injectedFault(Op::Version, path_)) return err;
  struct stat st;
  if (::fstat(fd(handle_), &st) != 0) return systemError("stat", path_, errno);
  return versionOfOpen(fd(handle_), st, path_);
}

Error File::setProtection(const FileProtection& protection) {
  if (Error err = injectedFault(Op::Protect, path_)) return err;
  struct stat st;
  if (::fstat(fd(handle_), &st) != 0) return systemError("chmod", path_, errno);
  // The owner first: a change of owner clears the set-id bits. Where the
  // process may not give the file away, it may still give it the group.
  if (st.st_uid != protection.owner || st.st_gid != protection.group) {
    if (::fchown(fd(handle_), protection.owner, protection.group) != 0) {
      (void)::fchown(fd(handle_), uid_t(-1), protection.group);
    }
  }
  if (::fchmod(fd(handle_), protection.permissions) != 0) {
    return systemError("chmod", path_, errno);
  }
  return {};
}

Error File::close() {
  if (Error err = injectedFault(Op::Close, path_)) return err;
  int rc = ::close(fd(handle_));
  int code = errno;
  handle_ = kNoHandle;
  // On EINTR the descriptor is released all the same (Linux); closing it
  // again could close another thread's file.
  if (rc != 0 && code != EINTR) return systemError("close", path_, code);
  return {};
}

Result<FileVersion> versionOf(const std::string& path) {
  if (Error err = injectedFault(Op::Version, path)) return err;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return systemError("stat", path, errno);
  if (!S_ISREG(st.st_mode) || hasChangeTime(st, -1, path)) return versionFromStat(st, -1, true);
  // The ends are read from the file as it is opened: should another take
  // the name meanwhile, the version is that file's throughout. One that
  // cannot be opened (no read permission) has its ends unknown.
  int handle = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (handle < 0) return versionFromStat(st, -1, false);
  if (::fstat(handle, &st) != 0) {
    const int code = errno;
    ::close(handle);
    return systemError("stat", path, code);
  }
  FileVersion v = versionFromStat(st, handle, false);
  ::close(handle);
  return v;
}

Result<FileProtection> protectionOf(const std::string& path) {
  if (Error err = injectedFault(Op::Stat, path)) return err;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return systemError("stat", path, errno);
  FileProtection protection;
  protection.permissions = st.st_mode & 07777;
  protection.owner = st.st_uid;
  protection.group = st.st_gid;
  return protection;
}

Result<File> openRead(const std::string& path) {
  if (Error err = injectedFault(Op::OpenRead, path)) return err;
  // Non-blocking, so that the open of a FIFO under the name (swapped in since
  // the walk, or saved into a watched folder) does not wait for ever for a
  // writer; only a regular file is read, in the ordinary blocking way.
  int handle = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (handle < 0) return systemError("open", path, errno);
  struct stat st;
  int code = 0;
  if (::fstat(handle, &st) != 0) {
    code = errno;
  } else if (!S_ISREG(st.st_mode)) {
    ::close(handle);
    return Error::plain("open " + path + ": " + std::string(kNotRegularFile));
  } else {
    int flags = ::fcntl(handle, F_GETFL);
    if (flags == -1 || ::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) == -1) code = errno;
  }
  if (code != 0) {
    ::close(handle);
    return systemError("open", path, code);
  }
  return File(path, handle, versionOfOpen(handle, st, path));
}

Result<File> createReplacing(const std::string& path) {
  if (Error err = injectedFault(Op::Create, path)) return err;
  // Whatever lies under the name goes first, as itself: a link is removed,
  // not followed, and a hard link's shared data is left to its other names.
  // Opening it for truncation would write through either.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return systemError("open", path, errno);
  }
  // Exclusive and without following links: should anything appear under the
  // name after the unlink, the open fails rather than writes through it.
  int handle = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (handle < 0) return systemError("open", path, errno);
  return File(path, handle);
}

namespace {

// A lease's holder is sent SIGIO when another process opens the file for
// writing, and SIGIO ends a process by default. The program uses no SIGIO
// of its own; one that has a handler keeps it.
void ignoreLeaseBreaks() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      ::signal(SIGIO, SIG_IGN);
    }
  });
}

}  // namespace

bool isOpenForWriting(const std::string& path) {
  if (injectedFault(Op::WriterCheck, path)) return true;
#ifdef F_SETLEASE
  ignoreLeaseBreaks();
  // A read lease is granted on a descriptor open for reading only. Another
  // process's write lease (a file server's) fails the open at once: that
  // holder may write.
  int handle = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (handle < 0) return errno == EWOULDBLOCK;
  bool held = false;
  if (::fcntl(handle, F_SETLEASE, F_RDLCK) == 0) {
    // Given back at once: a writer's open waits while the lease is held.
    (void)::fcntl(handle, F_SETLEASE, F_UNLCK);
  } else {
    // EACCES: neither the owner nor CAP_LEASE; EINVAL: no leases here.
    held = errno == EAGAIN;
  }
  ::close(handle);
  return held;
#else
  (void)path;
  return false;
#endif
}

Error renameNoReplace(const std::string& from, const std::string& to, bool* targetTaken) {
  *targetTaken = false;
  if (Error err = injectedFault(Op::Rename, from)) return err;
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EEXIST) {
    *targetTaken = true;
    return {};
  }
  // Older kernels and some file systems do not know the flag.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return renameError(from, to, errno);
#endif
  // A new link fails, as the flag does, when the name is taken.
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) != 0) return renameError(from, to, errno);
    return {};
  }
  if (errno == EEXIST) {
    *targetTaken = true;
    return {};
  }
  // A file system without hard links (FAT, some network shares): check, then
  // move. What lands under the name in between is replaced; nothing better
  // is offered there.
  if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS) return renameError(from, to, errno);
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) {
    *targetTaken = true;
    return {};
  }
  if (errno != ENOENT) return renameError(from, to, errno);
  if (::rename(from.c_str(), to.c_str()) != 0) return renameError(from, to, errno);
  return {};
}

Error syncFolder(const std::string& path) {
  if (Error err = injectedFault(Op::SyncFolder, path)) return err;
  int dirFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return systemError("sync", path, errno);
  int code = 0;
  while (::fsync(dirFd) != 0) {
    if (errno != EINTR) {
      code = errno;
      break;
    }
  }
  ::close(dirFd);
  if (code != 0) return systemError("sync", path, code);
  return {};
}

Error removeFile(const std::string& path) {
  if (Error err = injectedFault(Op::Remove, path)) return err;
  // A file's own permission bits do not stop its removal here.
  if (::unlink(path.c_str()) != 0) return systemError("remove", path, errno);
  return {};
}

}  // namespace quillmere::sys
