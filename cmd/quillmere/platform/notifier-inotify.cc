// The notifier's system part on Linux: one inotify instance with a watch per
// folder, and an eventfd through which the main thread wakes its thread.
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/fault.h"
#include "platform/files.h"
#include "platform/notifier-backend.h"
#include "platform/text-posix.h"

namespace quillmere::sys {

namespace {

Error callError(const char* call, int err) {
  return Error::plain(std::string(call) + ": " + posix::systemErrorText(err));
}

// What is asked of the system for each folder. IN_CLOSE_WRITE and IN_ATTRIB
// say a file was written; IN_MODIFY is left out because it fires for every
// write() of a save, and IN_ACCESS because our own reads would then feed the
// loop for ever. IN_ONLYDIR: a folder that became a file is not watched.
constexpr uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE |
                                IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The notices that end a folder's watch: the folder deleted, moved away, its
// file system unmounted, or the watch dropped by the system (IN_IGNORED
// follows each of the others).
constexpr uint32_t kSelfGoneMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

uint32_t kindOf(uint32_t mask) {
  if (mask & (IN_CREATE | IN_MOVED_TO)) return ChangeKind::Created;
  if (mask & (IN_CLOSE_WRITE | IN_ATTRIB)) return ChangeKind::Written;
  if (mask & IN_DELETE) return ChangeKind::Removed;
  if (mask & IN_MOVED_FROM) return ChangeKind::RenamedAway;
  return 0;
}

}  // namespace

struct NotifierBackend::State {
  int inotifyFd = -1;
  int wakeFd = -1;
  // The table of watches: watch descriptor to the folder's path.
  std::mutex tableMu;
  std::map<int, std::string> folders;
  // A burst of notices drained in a few reads; aligned for inotify_event.
  alignas(inotify_event) char buffer[64 * 1024];

  // Handles one notice; false when the notifier is stopping.
  bool handle(NotifierCore& core, const inotify_event& event);
};

Result<std::unique_ptr<NotifierBackend>> NotifierBackend::create() {
  auto state = std::make_unique<State>();
  state->inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->inotifyFd < 0) return callError("inotify_init1", errno);
  state->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state->wakeFd < 0) {
    int err = errno;
    close(state->inotifyFd);
    return callError("eventfd", err);
  }
  return std::unique_ptr<NotifierBackend>(new NotifierBackend(std::move(state)));
}

NotifierBackend::NotifierBackend(std::unique_ptr<State> state) : state_(std::move(state)) {}

NotifierBackend::~NotifierBackend() {
  close(state_->inotifyFd);
  close(state_->wakeFd);
}

void NotifierBackend::wake() {
  uint64_t one = 1;
  // A failed write can only mean the counter is already non-zero: the thread
  // is woken either way.
  ssize_t written = write(state_->wakeFd, &one, sizeof one);
  (void)written;
}

Error NotifierBackend::addWatch(const std::string& path) {
  if (Error err = injectedFault(Op::Watch, path)) return err;
  std::lock_guard<std::mutex> lock(state_->tableMu);
  int wd = inotify_add_watch(state_->inotifyFd, path.c_str(), kWatchMask);
  if (wd < 0 && errno == ENOSPC) {
    // The system's text says nothing of the limit, which editors and IDEs
    // that watch whole trees often use up.
    return Error::plain(callError("inotify_add_watch", ENOSPC).message() +
                        ": the user's limit of inotify watches is reached (raise "
                        "fs.inotify.max_user_watches)");
  }
  if (wd < 0) return callError("inotify_add_watch", errno);
  // The same folder added twice gets the same descriptor: the later path wins.
  state_->folders[wd] = path;
  return {};
}

void NotifierBackend::removeWatch(const std::string& path) {
  std::lock_guard<std::mutex> lock(state_->tableMu);
  std::erase_if(state_->folders, [&](const auto& entry) {
    if (entry.second != path) return false;
    // Its notices still on their way, IN_IGNORED among them, find no entry
    // and are passed over.
    inotify_rm_watch(state_->inotifyFd, entry.first);
    return true;
  });
}

bool NotifierBackend::isWatching(const std::string& path) {
  std::lock_guard<std::mutex> lock(state_->tableMu);
  return std::any_of(state_->folders.begin(), state_->folders.end(),
                     [&](const auto& entry) { return entry.second == path; });
}

bool NotifierBackend::State::handle(NotifierCore& core, const inotify_event& event) {
  // One queue serves every folder: the lost notices may be any folder's.
  if (event.mask & IN_Q_OVERFLOW) {
    return core.reportLostChanges(
        Error::plain("inotify's queue of notices overflowed: changes were lost"), {});
  }
  Change change;
  {
    std::lock_guard<std::mutex> lock(tableMu);
    auto it = folders.find(event.wd);
    // Notices still queued for a folder whose watch has ended.
    if (it == folders.end()) return true;
    if (event.mask & kSelfGoneMask) {
      // One change for the folder, however many of these notices follow.
      change = Change{it->second, ChangeKind::Removed};
      folders.erase(it);
      // A folder moved away stays watched by the system under its new name;
      // end that watch. A deleted one's watch has ended already.
      if (event.mask & IN_MOVE_SELF) inotify_rm_watch(inotifyFd, event.wd);
    } else {
      change.kind = kindOf(event.mask);
      if (change.kind == 0 || event.len == 0) return true;
      change.path = it->second + kPathSep + std::string(event.name, strnlen(event.name, event.len));
    }
  }
  // The table's lock is released first: delivery may wait and, while it
  // waits, serve additions, which take the lock.
  return core.deliverChange(std::move(change));
}

void NotifierBackend::run(NotifierCore& core) {
  State& s = *state_;
  pollfd fds[2] = {{s.inotifyFd, POLLIN, 0}, {s.wakeFd, POLLIN, 0}};
  while (!core.isStopping()) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      if (!core.deliverError(callError("poll", errno))) return;
      continue;
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      ssize_t got = read(s.wakeFd, &count, sizeof count);
      (void)got;  // the counter only says "woken"; its value does not matter
      if (!core.serveRequests()) return;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    // Drain what the system holds before polling again.
    for (;;) {
      ssize_t len = read(s.inotifyFd, s.buffer, sizeof s.buffer);
      if (len < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && !core.deliverError(callError("read", errno))) return;
        break;
      }
      if (len == 0) break;
      for (ssize_t off = 0; off < len;) {
        const auto& event = *reinterpret_cast<const inotify_event*>(s.buffer + off);
        off += ssize_t(sizeof(inotify_event) + event.len);
        if (!s.handle(core, event)) return;
      }
    }
  }
}

}  // namespace quillmere::sys
