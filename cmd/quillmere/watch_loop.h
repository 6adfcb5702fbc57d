// The watch loop: from before the initial pass on, the asset folders are
// watched, and after it every PNG file created or written in them is fixed,
// one change at a time, for as long as the process runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pass.h"
#include "platform/files.h"
#include "platform/notifier.h"
#include "quillmere/error.h"

namespace quillmere {

// A folder watched from the start, and which folder it was then.
struct WatchedFolder {
  std::string path;  // normalised, as the changes carry it
  std::optional<sys::FileIdentity> identity;
};

// What the loop watches: the project folder itself, without its subtree, to
// see an asset folder come back after it was moved away or deleted; and the
// asset folders that could be watched at the start. Only these come back.
struct WatchedFolders {
  std::string project;  // normalised
  std::vector<WatchedFolder> assets;
};

// The notifier, started before the walks so that the changes of the start
// wait in its queue and in the system's buffers until the pass is over.
struct StartedWatch {
  std::unique_ptr<sys::Notifier> notifier;
  WatchedFolders folders;
};

// Starts the notifier and watches the project folder and the asset folders.
// A notifier that cannot start ends the program with its fatal line.
StartedWatch startWatching(const std::string& projectPath,
                           const std::vector<std::string>& veskAssetPathList);

// Lists the asset folders and fixes every PNG created or written in them,
// starting from the versions the pass left (a file still in that version is
// passed over). Never returns.
[[noreturn]] void runWatchLoop(StartedWatch watch,
                               const std::vector<std::string>& veskAssetPathList, bool hasDebug,
                               SeenFiles seen);

// The pieces of the loop, apart so that tests can drive them without a
// notifier or a file system.

// A change is handled when its kind is exactly created or exactly written (a
// value with any other bit does not qualify) and its path names a PNG file
// by the walks' rule (hasPngExtension).
bool changeQualifies(const sys::Change& change);

// Six counted attempts at most, each failed one followed by a pause.
inline constexpr int kMaxAttempts = 6;
inline constexpr std::chrono::milliseconds kRetryPause{10};
// A file stands still once its version has not changed for this long: the
// pauses between the pieces of a slow save are shorter.
inline constexpr std::chrono::milliseconds kStandStill{1000};
// A file that keeps changing is attempted for this long at most before its
// attempts count whatever it does.
inline constexpr std::chrono::seconds kChangingAtMost{30};

// The system and the notifier as the loop uses them; tests give their own.
struct WatchParts {
  bool hasDebug = false;

  // The notifier's next change or error; none when it has stopped, which
  // ends the loop (the program's own never stops).
  std::function<std::optional<sys::NotifierEvent>()> next;
  std::function<Error(const std::string& folder)> addFolder;
  std::function<void(const std::string& folder)> removeFolder;
  std::function<bool(const std::string& folder)> isWatching;
  std::function<void(const std::string& path)> dropChanges;
  std::function<bool(const std::string& path)> hasChangeOf;

  // Converts one file; keeps *memory as convertFileInPlace does.
  std::function<Error(const std::string&, FileMemory* memory)> convert;
  std::function<Error(const std::string& folder)> syncFolder;
  std::function<sys::PathStatus(const std::string&)> lstat;
  // The version of the file under the name; none where it cannot be read.
  std::function<std::optional<sys::FileVersion>(const std::string&)> version;
  std::function<Error(const std::string& folder, std::vector<sys::DirEntry>*)> listDir;

  std::function<void()> pause;  // kRetryPause
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::string_view)> log;
};

// What handling one changed path came to: the lines to log, in order, and
// what the attempts kept of the file (see FileMemory).
struct PathHandling {
  std::vector<std::string> lines;
  FileMemory memory;
};

// Converts the file at path, attempting again (after a pause) while it cannot
// be opened or decoded yet: it may still be held or half written. Attempts
// count only while the file stands still; a newer change of the file that
// waits in the queue takes over, silently. memory is what was kept of the file.
PathHandling handleChangedPath(const std::string& path, const WatchParts& parts,
                               FileMemory memory = {});

// The loop over the notifier's changes and errors, until parts.next() gives
// none. seen holds what was kept of each file, the version it was last left
// in among it.
void runWatch(const WatchedFolders& folders, SeenFiles seen, const WatchParts& parts);

}  // namespace quillmere
