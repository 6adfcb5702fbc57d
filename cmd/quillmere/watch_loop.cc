// The watch loop: the asset folders watched from the start, and those that
// appear later, each change that qualifies fixed unless its file is as it was
// last left, attempted again while the file cannot be read yet, looked at
// again while another program holds it open for writing, and the folders
// looked at again where notices were lost, a folder went away and came back,
// or its watch could not be added.
#include "watch_loop.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <unordered_map>
#include <utility>

#include "file_names.h"
#include "fix.h"
#include "log.h"
#include "messages.h"
#include "path.h"
#include "platform/process.h"
#include "project.h"

namespace quillmere {

namespace {

using Clock = std::chrono::steady_clock;

// The conversions that need more than this look at the memory at hand first.
constexpr uint64_t kLookAtMemoryFrom = uint64_t{64} << 20;

// Which folder lies under path; none for anything else, a link to a folder
// among them.
std::optional<sys::FileIdentity> folderIdentity(const WatchParts& parts, const std::string& path) {
  sys::PathStatus status = parts.lstat(path);
  if (status.err || status.kind != sys::EntryKind::Dir) return std::nullopt;
  std::optional<sys::FileVersion> version = parts.version(path);
  if (!version) return std::nullopt;
  return version->identity;
}

// The loop's state: the folders, whether each is watched, the version each
// file in them was last left in, and the files that other programs hold.
class WatchLoop {
 public:
  // seen is taken apart by folder, and dropped.
  WatchLoop(const WatchedFolders& folders, SeenFiles seen, const WatchParts& parts,
            const std::vector<std::string>& stillWritten);

  void run();

 private:
  // The last line that said why a file was left as it is, and the version
  // it said it of: the same line for the same save is not printed again.
  struct Failure {
    std::vector<std::string> lines;
    std::optional<sys::FileVersion> version;
  };

  struct Folder {
    std::string path;
    std::optional<sys::FileIdentity> identity;  // of the folder last watched
    bool watched = false;
    bool everWatched = false;  // once back, it is watched "again"
    bool isNew = false;        // made after the start, and not watched yet
    // Its watch could not be added, and the line said why; it is tried again.
    bool refused = false;
    // What the fixes kept of each file directly inside, by its name: the
    // names are short, and the table holds as many entries as the folder
    // holds images.
    std::unordered_map<std::string, FileMemory> files;
  };

  // A file that another program has open for writing: looked at again at
  // next, the pause growing each time from kHeldLookFirst.
  struct Held {
    Clock::time_point since;
    std::chrono::milliseconds pause;
    Clock::time_point next;
  };

  void onChange(const sys::Change& change);
  void onProjectChange(const sys::Change& change);
  void onLostNotices(const std::string& folder);
  void recheckFolders();
  void recheck(Folder& folder);
  void watchProject();
  void discover(const std::string& name);
  void discoverAll();
  void retryRefused();
  void scheduleRetry();
  void lookAtDue();
  void lookAtHeld(const std::string& path);
  std::optional<Clock::time_point> nextDue() const;
  void rescan(Folder& folder);
  void handle(Folder& folder, const std::string& path);
  Folder* findWatched(const std::string& path);
  Folder* findByName(std::string_view name);

  const WatchParts& parts_;
  const std::string project_;
  bool projectWatched_;
  bool projectRefused_ = false;
  // A deque: folders found later are added at the end, and the references
  // to the others stay good.
  std::deque<Folder> folders_;
  std::vector<std::string> startLines_;  // the refusals of the start
  std::map<std::string, Held> held_;     // by path
  // By path: few files fail, and few of those for long.
  std::unordered_map<std::string, Failure> failures_;
  std::optional<Clock::time_point> nextRetry_;
};

WatchLoop::WatchLoop(const WatchedFolders& folders, SeenFiles seen, const WatchParts& parts,
                     const std::vector<std::string>& stillWritten)
    : parts_(parts), project_(folders.project), projectWatched_(!folders.projectRefusal) {
  if (folders.projectRefusal) {
    projectRefused_ = true;
    startLines_.push_back(msg::folderRefused(project_, folders.projectRefusal));
  }
  for (const WatchedFolder& f : folders.assets) {
    Folder& folder = folders_.emplace_back();
    folder.path = f.path;
    folder.identity = f.identity;
    folder.watched = !f.refusal;
    folder.everWatched = folder.watched;
    folder.refused = bool(f.refusal);
    if (f.refusal) startLines_.push_back(msg::folderRefused(f.path, f.refusal));
  }
  // The pass's files in subfolders are none of the loop's.
  for (const auto& [path, memory] : seen) {
    for (Folder& f : folders_) {
      if (parentPath(path) == f.path) f.files[lastElement(path)] = memory;
    }
  }
  // Its program may close them without a notice (Windows does not tell of
  // closes).
  const Clock::time_point now = parts_.now();
  for (const std::string& path : stillWritten) {
    if (findWatched(parentPath(path)) != nullptr) {
      held_.try_emplace(path, Held{now, kHeldLookFirst, now + kHeldLookFirst});
    }
  }
}

void WatchLoop::run() {
  for (const std::string& line : startLines_) parts_.log(line);
  startLines_.clear();
  scheduleRetry();
  for (;;) {
    lookAtDue();
    sys::NotifierEvent event;
    const Waited waited = parts_.next(nextDue(), &event);
    if (waited == Waited::Stopped) return;
    if (waited == Waited::TimeUp) continue;
    if (event.isError) {
      parts_.log(msg::watcherError(event.error));
      // A watch that the notifier had to end is taken up again where its
      // folder is still there.
      recheckFolders();
      continue;
    }
    onChange(event.change);
  }
}

void WatchLoop::onChange(const sys::Change& change) {
  if (change.kind == 0) {
    onLostNotices(change.path);
    return;
  }
  const std::string folder = parentPath(change.path);
  if (folder == project_) {
    onProjectChange(change);
    return;
  }
  // A folder that went away says nothing more until it is back.
  Folder* f = findWatched(folder);
  if (f == nullptr || !changeQualifies(change)) return;
  handle(*f, change.path);
}

void WatchLoop::onProjectChange(const sys::Change& change) {
  // A name in the project folder came or went, maybe an asset folder's
  // (whose own watch, when it ends, says so with the folder's path too).
  // Nothing else in the project folder is ours.
  const std::string name = lastElement(change.path);
  if (change.kind != sys::ChangeKind::Written) {
    recheckFolders();
  } else if (Folder* f = findByName(name); f != nullptr && f->refused) {
    // What changed in a folder whose watch could not be added: maybe its
    // rights.
    recheck(*f);
  }
  if (change.kind == sys::ChangeKind::Created) discover(name);
}

void WatchLoop::onLostNotices(const std::string& folder) {
  // The project folder's notices tell of the asset folders' comings and
  // goings; an empty path may be any folder's.
  if (folder.empty() || folder == project_) {
    recheckFolders();
    discoverAll();
  }
  for (Folder& f : folders_) {
    if (f.watched && (folder.empty() || folder == f.path)) rescan(f);
  }
}

void WatchLoop::recheckFolders() {
  if (projectWatched_ && !parts_.isWatching(project_)) {
    parts_.removeFolder(project_);
    projectWatched_ = false;
    watchProject();
  }
  for (Folder& f : folders_) recheck(f);
}

void WatchLoop::recheck(Folder& f) {
  const std::optional<sys::FileIdentity> now = folderIdentity(parts_, f.path);
  const bool same = now.has_value() && now == f.identity;
  if (f.watched && same && parts_.isWatching(f.path)) return;
  const bool wasWatched = f.watched;
  if (wasWatched) {
    // What is left of its watch ends: on Windows it would keep a deleted
    // folder's name taken, and follow a moved one to its new place.
    parts_.removeFolder(f.path);
    f.watched = false;
  }
  Error addErr;
  if (now) {
    addErr = parts_.addFolder(f.path);
    if (!addErr) {
      f.watched = true;
      f.identity = now;
    }
  }
  // The very folder whose watch ended (moved away and back before this
  // look) is watched again without a word; another one under its name is
  // one gone and one back.
  if (wasWatched && (!now || (f.watched && !same))) parts_.log(msg::folderGone(f.path));
  if (f.watched && !(wasWatched && same)) {
    parts_.log(f.isNew         ? msg::folderNew(f.path)
               : f.everWatched ? msg::folderBack(f.path)
                               : msg::folderNowWatched(f.path));
  }
  // Why a folder that is there cannot be watched, once until it is watched
  // or gone.
  if (addErr && !f.refused) parts_.log(msg::folderRefused(f.path, addErr));
  f.refused = bool(addErr);
  scheduleRetry();
  if (!f.watched) return;
  f.everWatched = true;
  f.isNew = false;
  // Its files may have changed while nobody watched, or were saved before
  // its watch began.
  rescan(f);
}

void WatchLoop::watchProject() {
  if (projectWatched_) return;
  Error err = parts_.addFolder(project_);
  if (err) {
    if (!projectRefused_) parts_.log(msg::folderRefused(project_, err));
    projectRefused_ = true;
    scheduleRetry();
    return;
  }
  projectWatched_ = true;
  if (projectRefused_) parts_.log(msg::folderNowWatched(project_));
  projectRefused_ = false;
  scheduleRetry();
  // Folders may have come and gone while nobody watched.
  recheckFolders();
  discoverAll();
}

void WatchLoop::discover(const std::string& name) {
  if (!isAssetFolderName(name) || findByName(name) != nullptr) return;
  const std::string path = project_ + sys::kPathSep + name;
  // Only a folder, as the walks take them: a link under an asset name is
  // none.
  const sys::PathStatus status = parts_.lstat(path);
  if (status.err || status.kind != sys::EntryKind::Dir) return;
  Folder& f = folders_.emplace_back();
  f.path = path;
  f.isNew = true;
  recheck(f);
}

void WatchLoop::discoverAll() {
  std::vector<sys::DirEntry> entries;
  if (parts_.listDir(project_, &entries)) return;
  for (const sys::DirEntry& entry : entries) {
    if (entry.kind == sys::EntryKind::Dir) discover(entry.name);
  }
}

void WatchLoop::retryRefused() {
  if (projectRefused_) watchProject();
  for (Folder& f : folders_) {
    if (f.refused) recheck(f);
  }
}

void WatchLoop::scheduleRetry() {
  const bool anyRefused = projectRefused_ || std::any_of(folders_.begin(), folders_.end(),
                                                         [](const Folder& f) { return f.refused; });
  if (!anyRefused) {
    nextRetry_.reset();
  } else if (!nextRetry_) {
    nextRetry_ = parts_.now() + kRefusedRetry;
  }
}

void WatchLoop::lookAtDue() {
  const Clock::time_point now = parts_.now();
  if (nextRetry_ && *nextRetry_ <= now) {
    nextRetry_.reset();
    retryRefused();
    scheduleRetry();
  }
  // A look may end a hold and add another: the paths first.
  std::vector<std::string> due;
  for (const auto& [path, held] : held_) {
    if (held.next <= now) due.push_back(path);
  }
  for (const std::string& path : due) lookAtHeld(path);
}

void WatchLoop::lookAtHeld(const std::string& path) {
  auto it = held_.find(path);
  if (it == held_.end()) return;
  Folder* f = findWatched(parentPath(path));
  if (f == nullptr) {
    // Its folder went away: its files are looked at when it is back.
    held_.erase(it);
    return;
  }
  const Clock::time_point now = parts_.now();
  const std::chrono::milliseconds pause = std::min(2 * it->second.pause, kHeldLookAtMost);
  // Gone: nothing to convert; a file saved under the name anew is a change.
  if (const sys::PathStatus status = parts_.lstat(path); status.err && status.notFound) {
    held_.erase(it);
    return;
  }
  if (parts_.isOpenForWriting(path)) {
    if (now - it->second.since >= kHeldAtMost) {
      parts_.log(msg::unableToFix(path, Error::plain(msg::stayedOpen(path))));
      held_.erase(it);
      return;
    }
    it->second.pause = pause;
    it->second.next = now + pause;
    return;
  }
  // Let go: converted now, or held again (another program, or the same one
  // opening it anew), looked at after a longer pause still.
  handle(*f, path);
  if (it = held_.find(path); it != held_.end()) {
    it->second.pause = pause;
    it->second.next = now + pause;
  }
}

std::optional<Clock::time_point> WatchLoop::nextDue() const {
  std::optional<Clock::time_point> due = nextRetry_;
  for (const auto& [path, held] : held_) {
    if (!due || held.next < *due) due = held.next;
  }
  return due;
}

void WatchLoop::rescan(Folder& f) {
  std::vector<sys::DirEntry> entries;
  // A folder that cannot be listed now is looked at again when it is back.
  if (parts_.listDir(f.path, &entries)) return;
  for (const sys::DirEntry& entry : entries) {
    const std::string path = f.path + sys::kPathSep + entry.name;
    // As the walks take them: regular files with the PNG extension.
    if (entry.kind == 0 && hasPngExtension(path)) handle(f, path);
  }
}

void WatchLoop::handle(Folder& f, const std::string& path) {
  // What is still queued of the file is seen to now, as it is.
  parts_.dropChanges(path);
  // Links are left alone, as the pass leaves them.
  const sys::PathStatus status = parts_.lstat(path);
  if (!status.err && (status.kind & sys::EntryKind::Symlink) != 0) {
    held_.erase(path);
    return;
  }
  // Still as the pass or the last handling left it: the change of our own
  // replacement's rename, of a save handled already.
  const std::string name = lastElement(path);
  const std::optional<sys::FileVersion> version = parts_.version(path);
  const auto found = f.files.find(name);
  if (version && found != f.files.end() && found->second.left == *version) {
    held_.erase(path);
    return;
  }

  PathHandling handling =
      handleChangedPath(path, parts_, found != f.files.end() ? found->second : FileMemory{});
  if (handling.held) {
    // Looked at again soon: a save that ends with the program's close is
    // converted a moment after it, whether or not the close is a notice.
    const Clock::time_point now = parts_.now();
    auto [it, added] = held_.try_emplace(path, Held{now, kHeldLookFirst, now + kHeldLookFirst});
    if (!added) {
      it->second.pause = kHeldLookFirst;
      it->second.next = now + kHeldLookFirst;
    }
  } else {
    held_.erase(path);
  }
  if (handling.failed) {
    // A failure is said of the version the fix read, or else of what the
    // name holds now.
    std::optional<sys::FileVersion> failedAt =
        handling.memory.left ? handling.memory.left : parts_.version(path);
    Failure& last = failures_[path];
    const bool sameSave = failedAt && last.version ? sys::sameSave(*failedAt, *last.version)
                                                   : failedAt == last.version;
    const auto failureStart = handling.lines.end() - ptrdiff_t(handling.failureLines);
    std::vector<std::string> failure(failureStart, handling.lines.end());
    handling.lines.erase(failureStart, handling.lines.end());
    if (!(sameSave && failure == last.lines)) {
      handling.lines.insert(handling.lines.end(), failure.begin(), failure.end());
    }
    last = {std::move(failure), std::move(failedAt)};
  } else if (!handling.held) {
    // Converted, or found paletted: a failure of a later save is said.
    failures_.erase(path);
  }
  for (const std::string& line : handling.lines) parts_.log(line);
  if (handling.memory.left || handling.memory.ownKey) {
    f.files[name] = std::move(handling.memory);
  } else {
    f.files.erase(name);
  }
}

WatchLoop::Folder* WatchLoop::findWatched(const std::string& path) {
  for (Folder& f : folders_) {
    if (f.watched && f.path == path) return &f;
  }
  return nullptr;
}

WatchLoop::Folder* WatchLoop::findByName(std::string_view name) {
  for (Folder& f : folders_) {
    if (equalIgnoringAsciiCase(lastElement(f.path), name)) return &f;
  }
  return nullptr;
}

WatchParts systemParts(sys::Notifier& notifier, bool hasDebug) {
  WatchParts parts;
  parts.hasDebug = hasDebug;
  parts.next = [&notifier](std::optional<Clock::time_point> until, sys::NotifierEvent* event) {
    if (!until) {
      *event = notifier.next();
      return Waited::Event;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
    std::optional<sys::NotifierEvent> got =
        notifier.nextFor(std::max(left, std::chrono::milliseconds(0)));
    if (!got) return Waited::TimeUp;
    *event = std::move(*got);
    return Waited::Event;
  };
  parts.addFolder = [&notifier](const std::string& folder) { return notifier.addFolder(folder); };
  parts.removeFolder = [&notifier](const std::string& folder) { notifier.removeFolder(folder); };
  parts.isWatching = [&notifier](const std::string& folder) { return notifier.isWatching(folder); };
  parts.dropChanges = [&notifier](const std::string& path) { notifier.dropChanges(path); };
  parts.hasChangeOf = [&notifier](const std::string& path) { return notifier.hasChangeOf(path); };
  parts.convert = [](const std::string& path, FileMemory* memory) {
    return convertFileInPlace(path, memory, [](const PNGHeader& header) -> Error {
      // A typical image needs a few MiB, which every machine that runs the
      // program has: only a large one is worth the reads of the memory at
      // hand.
      if (header.conversionMemory() <= kLookAtMemoryFrom) return {};
      return checkMemoryAtHand(header, sys::memoryAtHand());
    });
  };
  parts.syncFolder = sys::syncFolder;
  parts.lstat = sys::lstatPath;
  parts.version = [](const std::string& path) -> std::optional<sys::FileVersion> {
    Result<sys::FileVersion> version = sys::versionOf(path);
    if (!version) return std::nullopt;
    return version.value();
  };
  parts.isOpenForWriting = sys::isOpenForWriting;
  parts.listDir = sys::listDir;
  parts.pause = [] { sys::sleepMs(int(kRetryPause.count())); };
  parts.now = [] { return Clock::now(); };
  parts.log = logLine;
  return parts;
}

}  // namespace

bool changeQualifies(const sys::Change& change) {
  if (change.kind != sys::ChangeKind::Created && change.kind != sys::ChangeKind::Written)
    return false;
  // The same rule as the initial pass's.
  return hasPngExtension(change.path);
}

void runWatch(const WatchedFolders& folders, SeenFiles seen, const WatchParts& parts,
              const std::vector<std::string>& stillWritten) {
  // A statement of its own: the pass's whole table goes before the loop runs.
  WatchLoop loop(folders, std::move(seen), parts, stillWritten);
  loop.run();
}

StartedWatch startWatching(const std::string& projectPath,
                           const std::vector<std::string>& veskAssetPathList) {
  Result<std::unique_ptr<sys::Notifier>> created = sys::Notifier::create();
  if (!created) logFatal(msg::watcherStartFailed(created.error()));
  StartedWatch watch{std::move(created).value(), {}};
  const WatchParts parts = systemParts(*watch.notifier, false);
  watch.folders.project = normalizePath(projectPath);
  // For the asset folders' comings and goings.
  watch.folders.projectRefusal = watch.notifier->addFolder(watch.folders.project);
  for (const std::string& path : veskAssetPathList) {
    // The changes carry the folder's path in the form the walker gives the
    // files of the pass. A folder that cannot be watched is said after the
    // list of those watched, and tried again.
    std::string folder = normalizePath(path);
    Error refusal = watch.notifier->addFolder(folder);
    std::optional<sys::FileIdentity> identity = folderIdentity(parts, folder);
    watch.folders.assets.push_back({std::move(folder), identity, std::move(refusal)});
  }
  return watch;
}

void runWatchLoop(StartedWatch watch, bool hasDebug, PassResult pass) {
  logLine(msg::kWaitingForChanges);
  for (const WatchedFolder& folder : watch.folders.assets) {
    if (!folder.refusal) logLine(msg::watchedFolder(lastElement(folder.path)));
  }
  runWatch(watch.folders, std::move(pass.seen), systemParts(*watch.notifier, hasDebug),
           pass.stillWritten);
  // runWatch returns once the notifier gives nothing, which the program's own
  // never does: it is never stopped.
  std::abort();
}

}  // namespace quillmere
