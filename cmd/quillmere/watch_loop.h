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

// An asset folder found at the start, which folder it was then, and why its
// watch could not be added, if it could not.
struct WatchedFolder {
  std::string path;  // normalised, as the changes carry it
  std::optional<sys::FileIdentity> identity;
  Error refusal;
};

// What the loop watches: the project folder itself, without its subtree, to
// see asset folders appear, and come back after they were moved away or
// deleted; and the asset folders found at the start.
struct WatchedFolders {
  std::string project;  // normalised
  Error projectRefusal;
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

// Lists the asset folders watched and fixes every PNG created or written in
// them, starting from the versions the pass left (a file still in that
// version is passed over). Never returns.
[[noreturn]] void runWatchLoop(StartedWatch watch, bool hasDebug, PassResult pass);

// The pieces of the loop, apart so that tests can drive them without a
// notifier or a file system.

// A change is handled when its kind is exactly created or exactly written (a
// value with any other bit does not qualify) and its path names a PNG file
// by the walks' rule (hasPngExtension).
bool changeQualifies(const sys::Change& change);

// How often folders whose watch could not be added are tried again: a limit
// of watches raised, a folder's rights given back.
inline constexpr std::chrono::minutes kRefusedRetry{1};

// The loop over the notifier's changes and errors, until parts.next() says
// it stopped. seen holds what was kept of each file, the version it was last
// left in among it; the files stillWritten are looked at as those the loop
// finds open for writing. A folder whose watch cannot be added is said, and
// tried again when the project folder tells of a change of it, and every
// kRefusedRetry.
void runWatch(const WatchedFolders& folders, SeenFiles seen, const WatchParts& parts,
              const std::vector<std::string>& stillWritten = {});

}  // namespace quillmere
