// The notifier's system part on Windows: an overlapped ReadDirectoryChangesW
// on each folder, and a thread waiting on their events and the wake event.
#include "platform/notifier-win32.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/fault.h"
#include "platform/files.h"
#include "platform/notifier-backend.h"
#include "platform/text-win32.h"

namespace quillmere::sys {

namespace win32 {

namespace {

uint32_t kindOf(DWORD action) {
  switch (action) {
    case FILE_ACTION_ADDED:
    case FILE_ACTION_RENAMED_NEW_NAME:
      return ChangeKind::Created;
    case FILE_ACTION_MODIFIED:
      return ChangeKind::Written;
    case FILE_ACTION_REMOVED:
      return ChangeKind::Removed;
    case FILE_ACTION_RENAMED_OLD_NAME:
      return ChangeKind::RenamedAway;
    default:
      return 0;
  }
}

}  // namespace

bool decodeNotices(const uint8_t* data, size_t size, const std::string& folderPath,
                   std::vector<Change>* changes) {
  constexpr size_t kHeader = offsetof(FILE_NOTIFY_INFORMATION, FileName);
  size_t offset = 0;
  for (;;) {
    // Every record, its name included, must lie inside what the system
    // returned; nothing is read before that is checked.
    if (size - offset < kHeader) return false;
    FILE_NOTIFY_INFORMATION record;
    std::memcpy(&record, data + offset, kHeader);
    if (record.FileNameLength > size - offset - kHeader) return false;
    if (uint32_t kind = kindOf(record.Action); kind != 0 && record.FileNameLength >= 2) {
      // FileNameLength counts bytes; the name is not terminated.
      std::wstring name(record.FileNameLength / 2, L'\0');
      std::memcpy(name.data(), data + offset + kHeader, name.size() * sizeof(wchar_t));
      changes->push_back(Change{folderPath + kPathSep + toUtf8(name), kind});
    }
    if (record.NextEntryOffset == 0) return true;
    if (record.NextEntryOffset > size - offset) return false;
    offset += record.NextEntryOffset;
  }
}

}  // namespace win32

namespace {

using win32::kNoticeBufferSize;
using win32::systemErrorText;

Error callError(const char* call, DWORD code) {
  return Error::plain(std::string(call) + ": " + systemErrorText(code));
}

constexpr DWORD kNoticeFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                FILE_NOTIFY_CHANGE_LAST_ACCESS;

// WaitForMultipleObjects takes at most 64 handles: the wake event and one
// event per folder. The program watches at most 13.
constexpr size_t kMaxFolders = MAXIMUM_WAIT_OBJECTS - 1;

const char kBeyondData[] =
    "Windows system assumed buffer larger than it is, events have likely been missed.";

Error shortRead(const std::string& path) {
  return Error::plain("ReadDirectoryChangesW came back short for " + path +
                      ": the system's buffer of notices ran full, changes were lost");
}

struct Watch {
  std::string path;      // as added; every change carries it
  bool retired = false;  // out of the table, to go once the round is over
  HANDLE dir = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped{};  // its hEvent is set when a read completes
  alignas(FILE_NOTIFY_INFORMATION) uint8_t buffer[kNoticeBufferSize];

  ~Watch() {
    if (dir != INVALID_HANDLE_VALUE) {
      // The system writes into buffer until a pending read has ended: wait for
      // that before the memory goes (with none pending, nothing is cancelled).
      if (CancelIoEx(dir, &overlapped)) {
        DWORD ignored = 0;
        GetOverlappedResult(dir, &overlapped, &ignored, TRUE);
      }
      CloseHandle(dir);
    }
    if (overlapped.hEvent != nullptr) CloseHandle(overlapped.hEvent);
  }

  // Starts the next read; 0 or the system's error code.
  DWORD arm() {
    // Only a completion may signal the event; a stale signal would make the
    // thread spin on a read that is still pending.
    ResetEvent(overlapped.hEvent);
    if (ReadDirectoryChangesW(dir, buffer, DWORD(sizeof buffer), FALSE, kNoticeFilter, nullptr,
                              &overlapped, nullptr)) {
      return 0;
    }
    return GetLastError();
  }
};

}  // namespace

struct NotifierBackend::State {
  // Auto-reset: the SetEvents made before the thread looks wake it once.
  HANDLE wakeEvent = nullptr;
  // The table of watches. Only the notifier's thread changes it, under this
  // lock; a Watch stays where it is until it is dropped.
  std::mutex tableMu;
  std::vector<std::unique_ptr<Watch>> watches;
  // Watches dropped during a round of the thread's loop, which may still hold
  // them (a removal can be served while a folder's changes are delivered):
  // destroyed once the round is over. Notifier's thread only.
  std::vector<std::unique_ptr<Watch>> retired;

  // Handles a signalled folder; false when the notifier is stopping. The
  // watch may be gone afterwards.
  bool complete(NotifierCore& core, Watch* watch);
  // Re-arms after a batch; a folder that can no longer be watched is dropped.
  bool rearm(NotifierCore& core, Watch* watch);
  // Ends the watch of a folder deleted or no longer readable: one removed change.
  bool dropGone(NotifierCore& core, Watch* watch);
  // Moves watch out of the table, to go after this round; returns its path.
  std::string drop(Watch* watch);
};

Result<std::unique_ptr<NotifierBackend>> NotifierBackend::create() {
  auto state = std::make_unique<State>();
  state->wakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (state->wakeEvent == nullptr) return callError("CreateEventW", GetLastError());
  return std::unique_ptr<NotifierBackend>(new NotifierBackend(std::move(state)));
}

NotifierBackend::NotifierBackend(std::unique_ptr<State> state) : state_(std::move(state)) {}

NotifierBackend::~NotifierBackend() {
  state_->watches.clear();
  state_->retired.clear();
  CloseHandle(state_->wakeEvent);
}

void NotifierBackend::wake() { SetEvent(state_->wakeEvent); }

Error NotifierBackend::addWatch(const std::string& path) {
  if (Error err = injectedFault(Op::Watch, path)) return err;
  std::lock_guard<std::mutex> lock(state_->tableMu);
  for (const auto& w : state_->watches) {
    // The same folder added twice keeps one watch, as on other systems.
    if (w->path == path) return {};
  }
  if (state_->watches.size() >= kMaxFolders) {
    return Error::plain("cannot watch more than " + std::to_string(kMaxFolders) + " folders");
  }
  std::wstring wpath;
  if (DWORD code = win32::widenPath(path, &wpath)) return callError("CreateFileW", code);
  auto watch = std::make_unique<Watch>();
  watch->path = path;
  // Full sharing: watching must never stop the user from renaming, deleting
  // or writing anything in the folder, or the folder itself. Without
  // OPEN_REPARSE_POINT a junction is followed and a cloud placeholder folder
  // (OneDrive) is opened and watched as the folder it is.
  watch->dir = CreateFileW(
      wpath.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (watch->dir == INVALID_HANDLE_VALUE) return callError("CreateFileW", GetLastError());
  // Manual-reset, as overlapped reads need.
  watch->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (watch->overlapped.hEvent == nullptr) return callError("CreateEventW", GetLastError());
  // From this first read on the system collects the folder's notices, also
  // while no read is armed.
  if (DWORD code = watch->arm()) return callError("ReadDirectoryChangesW", code);
  state_->watches.push_back(std::move(watch));
  return {};
}

std::string NotifierBackend::State::drop(Watch* watch) {
  std::lock_guard<std::mutex> lock(tableMu);
  for (auto it = watches.begin(); it != watches.end(); ++it) {
    if (it->get() == watch) {
      watch->retired = true;
      retired.push_back(std::move(*it));
      watches.erase(it);
      break;
    }
  }
  return watch->path;
}

void NotifierBackend::removeWatch(const std::string& path) {
  Watch* found = nullptr;
  {
    std::lock_guard<std::mutex> lock(state_->tableMu);
    for (const auto& w : state_->watches) {
      if (w->path == path) found = w.get();
    }
  }
  if (found != nullptr) state_->drop(found);
}

bool NotifierBackend::isWatching(const std::string& path) {
  std::lock_guard<std::mutex> lock(state_->tableMu);
  return std::any_of(state_->watches.begin(), state_->watches.end(),
                     [&](const auto& w) { return w->path == path; });
}

bool NotifierBackend::State::dropGone(NotifierCore& core, Watch* watch) {
  // The table's lock is released first: delivery may wait and, while it
  // waits, serve additions, which take the lock.
  return core.deliverChange(Change{drop(watch), ChangeKind::Removed});
}

bool NotifierBackend::State::rearm(NotifierCore& core, Watch* watch) {
  DWORD code = watch->arm();
  if (code == 0) return true;
  if (code == ERROR_ACCESS_DENIED) return dropGone(core, watch);
  // No read is pending and none will be: the folder is not watched any more.
  drop(watch);
  return core.deliverError(callError("ReadDirectoryChangesW", code));
}

bool NotifierBackend::State::complete(NotifierCore& core, Watch* watch) {
  DWORD size = 0;
  BOOL ok = GetOverlappedResult(watch->dir, &watch->overlapped, &size, FALSE);
  DWORD code = ok ? 0 : GetLastError();
  // Still pending: the event was not the read's.
  if (code == ERROR_IO_INCOMPLETE) return true;

  if (ok && size > 0) {
    std::vector<Change> changes;
    bool whole = win32::decodeNotices(watch->buffer, std::min<size_t>(size, sizeof watch->buffer),
                                      watch->path, &changes);
    for (Change& change : changes) {
      if (!core.deliverChange(std::move(change))) return false;
    }
    // The rest of the batch is lost, as in an empty one.
    if (!whole && !core.reportLostChanges(Error::plain(kBeyondData), watch->path)) return false;
  } else if (ok || code == ERROR_NOTIFY_ENUM_DIR) {
    // An empty batch: the system's buffer ran full and its notices are gone.
    // Wine reports it either way.
    if (!core.reportLostChanges(shortRead(watch->path), watch->path)) return false;
  } else if (code == ERROR_ACCESS_DENIED) {
    // The folder itself is being deleted.
    return dropGone(core, watch);
  } else if (code != ERROR_OPERATION_ABORTED) {
    if (!core.deliverError(callError("GetOverlappedResult", code))) return false;
  }
  // Removed while its changes were handed over: its watch has ended.
  if (watch->retired) return true;
  // Only now, with every change handed over: meanwhile the system holds the
  // folder's further notices.
  return rearm(core, watch);
}

void NotifierBackend::run(NotifierCore& core) {
  State& s = *state_;
  std::vector<HANDLE> handles;
  std::vector<Watch*> watching;
  while (!core.isStopping()) {
    // Nothing of the last round holds them any more.
    s.retired.clear();
    handles.assign(1, s.wakeEvent);
    watching.clear();
    {
      std::lock_guard<std::mutex> lock(s.tableMu);
      for (const auto& w : s.watches) {
        handles.push_back(w->overlapped.hEvent);
        watching.push_back(w.get());
      }
    }
    DWORD got = WaitForMultipleObjects(DWORD(handles.size()), handles.data(), FALSE, INFINITE);
    if (got == WAIT_FAILED) {
      if (!core.deliverError(callError("WaitForMultipleObjects", GetLastError()))) return;
      continue;
    }
    if (got == WAIT_OBJECT_0) {
      if (!core.serveRequests()) return;
      continue;
    }
    size_t first = got - WAIT_OBJECT_0 - 1;
    if (first >= watching.size()) continue;
    // The wait names the lowest signalled handle: every folder signalled now
    // gets its turn, from that one on, so that a busy one cannot starve the rest.
    for (size_t i = 0; i < watching.size(); ++i) {
      Watch* watch = watching[(first + i) % watching.size()];
      if (watch->retired) continue;
      if (WaitForSingleObject(watch->overlapped.hEvent, 0) != WAIT_OBJECT_0) continue;
      if (!s.complete(core, watch)) return;
    }
  }
}

}  // namespace quillmere::sys
