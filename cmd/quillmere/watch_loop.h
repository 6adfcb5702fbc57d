// The watch loop: after the initial pass, every PNG file created or written
// in an asset folder is fixed, one change at a time, for as long as the
// process runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/notifier.h"
#include "quillmere/error.h"

namespace quillmere {

// Watches the asset folders and fixes every PNG created or written in them.
// Never returns; a fatal line ends the process.
[[noreturn]] void runWatchLoop(const std::vector<std::string>& veskAssetPathList, bool hasDebug);

// The pieces of the loop, apart so that tests can drive them without a
// notifier or a file system.

// A change is handled when its kind is exactly created or exactly written (a
// value with any other bit does not qualify) and its path names a PNG file
// by the walks' rule (hasPngExtension).
bool changeQualifies(const sys::Change& change);

// What handling one changed path came to: the lines to log, in order. When
// isFatal is set the last line is the fatal one and the process must end.
struct PathHandling {
  std::vector<std::string> lines;
  bool isFatal = false;
};

// Converts the file at path, attempting again (after a pause) while it cannot
// be opened or decoded yet: it may still be held or half written.
PathHandling handleChangedPath(const std::string& path, bool hasDebug,
                               const std::function<Error(const std::string&)>& convert,
                               const std::function<void()>& pause);

}  // namespace quillmere
