// The watch loop: the asset folders watched from the start, each change that
// qualifies fixed unless its file is as it was last left, attempted again
// while the file cannot be read yet, and the folders looked at again where
// notices were lost or a folder went away and came back.
#include "watch_loop.h"

#include <cstdlib>
#include <unordered_map>
#include <utility>

#include "file_names.h"
#include "fix.h"
#include "log.h"
#include "messages.h"
#include "path.h"
#include "platform/process.h"

namespace quillmere {

namespace {

// Which folder lies under path; none for anything else, a link to a folder
// among them.
std::optional<sys::FileIdentity> folderIdentity(const WatchParts& parts, const std::string& path) {
  sys::PathStatus status = parts.lstat(path);
  if (status.err || status.kind != sys::EntryKind::Dir) return std::nullopt;
  std::optional<sys::FileVersion> version = parts.version(path);
  if (!version) return std::nullopt;
  return version->identity;
}

// The loop's state: the folders, whether each is watched, and the version
// each file in them was last left in.
class WatchLoop {
 public:
  // seen is taken apart by folder, and dropped.
  WatchLoop(const WatchedFolders& folders, SeenFiles seen, const WatchParts& parts);

  void run();

 private:
  // What the loop keeps of a file: what its fixes kept, and the last line
  // that said why it was left as it is, with the version it said it of: the
  // same line for the same save is not printed again.
  struct FileRecord {
    FileMemory memory;
    std::string failure;
    std::optional<sys::FileVersion> failedAt;
  };

  struct Folder {
    std::string path;
    std::optional<sys::FileIdentity> identity;  // of the folder last watched
    bool watched = true;
    bool addFailed = false;  // its last watch anew failed, and said so
    // By the name of each file directly inside: the names are short, and
    // the table holds as many entries as the folder holds images.
    std::unordered_map<std::string, FileRecord> files;
  };

  void onChange(const sys::Change& change);
  void onLostNotices(const std::string& folder);
  void recheckFolders();
  void recheck(Folder& folder);
  void rescan(Folder& folder);
  void handle(Folder& folder, const std::string& path);
  Folder* findWatched(const std::string& path);

  const WatchParts& parts_;
  const std::string project_;
  std::vector<Folder> folders_;
};

WatchLoop::WatchLoop(const WatchedFolders& folders, SeenFiles seen, const WatchParts& parts)
    : parts_(parts), project_(folders.project) {
  for (const WatchedFolder& f : folders.assets) {
    Folder& folder = folders_.emplace_back();
    folder.path = f.path;
    folder.identity = f.identity;
  }
  // The pass's files in subfolders are none of the loop's.
  for (const auto& [path, memory] : seen) {
    for (Folder& f : folders_) {
      if (parentPath(path) == f.path) f.files[lastElement(path)].memory = memory;
    }
  }
}

void WatchLoop::run() {
  while (std::optional<sys::NotifierEvent> event = parts_.next()) {
    if (event->isError) {
      parts_.log(msg::watcherError(event->error));
      // A watch that the notifier had to end is taken up again where its
      // folder is still there.
      recheckFolders();
      continue;
    }
    onChange(event->change);
  }
}

void WatchLoop::onChange(const sys::Change& change) {
  if (change.kind == 0) {
    onLostNotices(change.path);
    return;
  }
  const std::string folder = parentPath(change.path);
  if (folder == project_) {
    // A name in the project folder came or went, maybe an asset folder's
    // (whose own watch, when it ends, says so with the folder's path too).
    // Nothing else in the project folder is ours.
    if (change.kind != sys::ChangeKind::Written) recheckFolders();
    return;
  }
  // A folder that went away says nothing more until it is back.
  Folder* f = findWatched(folder);
  if (f == nullptr || !changeQualifies(change)) return;
  handle(*f, change.path);
}

void WatchLoop::onLostNotices(const std::string& folder) {
  // The project folder's notices tell of the asset folders' comings and
  // goings; an empty path may be any folder's.
  if (folder.empty() || folder == project_) recheckFolders();
  for (Folder& f : folders_) {
    if (f.watched && (folder.empty() || folder == f.path)) rescan(f);
  }
}

void WatchLoop::recheckFolders() {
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
  // look) is watched again without a word.
  if (!(wasWatched && same && f.watched)) {
    if (wasWatched) parts_.log(msg::folderGone(f.path));
    if (f.watched) parts_.log(msg::folderBack(f.path));
  }
  // The reason a folder that is back cannot be watched, once.
  if (addErr && !f.addFailed) parts_.log(msg::watcherError(addErr));
  f.addFailed = bool(addErr);
  // Its files may have changed while nobody watched.
  if (f.watched) rescan(f);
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
  if (!status.err && (status.kind & sys::EntryKind::Symlink) != 0) return;
  // Still as the pass or the last handling left it: the change of our own
  // replacement's rename, of an attribute, or of a save handled already.
  const std::string name = lastElement(path);
  const std::optional<sys::FileVersion> version = parts_.version(path);
  const auto found = f.files.find(name);
  if (version && found != f.files.end() && found->second.memory.left == *version) return;

  FileRecord record = found != f.files.end() ? std::move(found->second) : FileRecord{};
  PathHandling handling = handleChangedPath(path, parts_, std::move(record.memory));
  record.memory = std::move(handling.memory);
  if (handling.failed) {
    // A failure is said of the version the fix read, or else of what the
    // name holds now.
    std::optional<sys::FileVersion> failedAt =
        record.memory.left ? record.memory.left : parts_.version(path);
    const bool sameSave = failedAt && record.failedAt ? sys::sameSave(*failedAt, *record.failedAt)
                                                      : failedAt == record.failedAt;
    std::string line = std::move(handling.lines.back());
    handling.lines.pop_back();
    if (!(sameSave && line == record.failure)) handling.lines.push_back(line);
    record.failure = std::move(line);
    record.failedAt = std::move(failedAt);
  } else if (!handling.lines.empty()) {
    // Converted.
    record.failure.clear();
    record.failedAt.reset();
  }
  for (const std::string& line : handling.lines) parts_.log(line);
  if (record.memory.left || record.memory.ownKey || !record.failure.empty()) {
    f.files[name] = std::move(record);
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

WatchParts systemParts(sys::Notifier& notifier, bool hasDebug) {
  WatchParts parts;
  parts.hasDebug = hasDebug;
  parts.next = [&notifier]() -> std::optional<sys::NotifierEvent> { return notifier.next(); };
  parts.addFolder = [&notifier](const std::string& folder) { return notifier.addFolder(folder); };
  parts.removeFolder = [&notifier](const std::string& folder) { notifier.removeFolder(folder); };
  parts.isWatching = [&notifier](const std::string& folder) { return notifier.isWatching(folder); };
  parts.dropChanges = [&notifier](const std::string& path) { notifier.dropChanges(path); };
  parts.hasChangeOf = [&notifier](const std::string& path) { return notifier.hasChangeOf(path); };
  parts.convert = [](const std::string& path, FileMemory* memory) {
    return convertFileInPlace(path, memory);
  };
  parts.syncFolder = sys::syncFolder;
  parts.lstat = sys::lstatPath;
  parts.version = [](const std::string& path) -> std::optional<sys::FileVersion> {
    Result<sys::FileVersion> version = sys::versionOf(path);
    if (!version) return std::nullopt;
    return version.value();
  };
  parts.listDir = sys::listDir;
  parts.pause = [] { sys::sleepMs(int(kRetryPause.count())); };
  parts.now = [] { return std::chrono::steady_clock::now(); };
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

void runWatch(const WatchedFolders& folders, SeenFiles seen, const WatchParts& parts) {
  // A statement of its own: the pass's whole table goes before the loop runs.
  WatchLoop loop(folders, std::move(seen), parts);
  loop.run();
}

StartedWatch startWatching(const std::string& projectPath,
                           const std::vector<std::string>& veskAssetPathList) {
  Result<std::unique_ptr<sys::Notifier>> created = sys::Notifier::create();
  if (!created) logFatal(msg::watcherStartFailed(created.error()));
  StartedWatch watch{std::move(created).value(), {}};
  const WatchParts parts = systemParts(*watch.notifier, false);
  watch.folders.project = normalizePath(projectPath);
  // For the asset folders' comings and goings alone. A project folder that
  // cannot be watched only misses those.
  (void)watch.notifier->addFolder(watch.folders.project);
  for (const std::string& path : veskAssetPathList) {
    // The changes carry the folder's path in the form the walker gives the
    // files of the pass. A folder that cannot be watched is still listed; it
    // just never yields changes.
    std::string folder = normalizePath(path);
    if (watch.notifier->addFolder(folder)) continue;
    std::optional<sys::FileIdentity> identity = folderIdentity(parts, folder);
    watch.folders.assets.push_back({std::move(folder), identity});
  }
  return watch;
}

void runWatchLoop(StartedWatch watch, const std::vector<std::string>& veskAssetPathList,
                  bool hasDebug, SeenFiles seen) {
  logLine(msg::kWaitingForChanges);
  for (const std::string& path : veskAssetPathList) logLine(msg::watchedFolder(lastElement(path)));
  runWatch(watch.folders, std::move(seen), systemParts(*watch.notifier, hasDebug));
  // runWatch returns once the notifier gives nothing, which the program's own
  // never does: it is never stopped.
  std::abort();
}

}  // namespace quillmere
