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

#include "change_handling.h"
#include "pass.h"
#include "platform/files.h"
#include "platform/notifier.h"
#include "quillmere/error.h"
#include "watch_parts.h"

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

// The loop over the notifier's changes and errors, until parts.next() gives
// none. seen holds what was kept of each file, the version it was last left
// in among it.
void runWatch(const WatchedFolders& folders, SeenFiles seen, const WatchParts& parts);

}  // namespace quillmere
