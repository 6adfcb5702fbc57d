// Preloaded into the program by the crash-safety test: ends the process with
// SIGKILL right after the N-th call that changes what lies on disk (an open
// that may create, a write to a file, a rename, a new link, an unlink), N
// taken from QUILLMERE_KILL_AFTER. The disk is then as that call left it (and
// as the calls of other threads that were under way at that moment left it),
// so a run for every N visits every state a kill can leave behind.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>

namespace {

long killAfter = -1;
// The pass changes the disk from several threads at once: each change gets a
// number of its own, and only the N-th one kills.
std::atomic<long> changes{0};

__attribute__((constructor)) void readSetting() {
  if (const char* n = std::getenv("QUILLMERE_KILL_AFTER")) killAfter = std::atol(n);
}

void changed() {
  if (changes.fetch_add(1, std::memory_order_relaxed) + 1 == killAfter) ::kill(::getpid(), SIGKILL);
}

template <typename Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  static auto next = real<int (*)(const char*, int, ...)>("open");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list ap;
    va_start(ap, flags);
    mode = mode_t(va_arg(ap, int));
    va_end(ap);
  }
  int fd = next(path, flags, mode);
  if ((flags & O_CREAT) != 0) changed();
  return fd;
}

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
  static auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
  ssize_t put = next(fd, buf, n);
  // Standard error is the log, not a file of the project.
  if (fd > STDERR_FILENO) changed();
  return put;
}

extern "C" int rename(const char* from, const char* to) {
  static auto next = real<int (*)(const char*, const char*)>("rename");
  int rc = next(from, to);
  changed();
  return rc;
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to,
                         unsigned int flags) {
  static auto next = real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  int rc = next(fromDir, from, toDir, to, flags);
  changed();
  return rc;
}

extern "C" int link(const char* from, const char* to) {
  static auto next = real<int (*)(const char*, const char*)>("link");
  int rc = next(from, to);
  changed();
  return rc;
}

extern "C" int unlink(const char* path) {
  static auto next = real<int (*)(const char*)>("unlink");
  int rc = next(path);
  changed();
  return rc;
}
