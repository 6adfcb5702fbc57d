// The handling of one changed file: its conversion, attempted again while
// the file cannot be read yet or keeps changing, and the lines it comes to.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "fix.h"
#include "watch_parts.h"

namespace quillmere {

// Six counted attempts at most, each failed one followed by a pause.
inline constexpr int kMaxAttempts = 6;
inline constexpr std::chrono::milliseconds kRetryPause{10};
// A file stands still once its version has not changed for this long: the
// pauses between the pieces of a slow save are shorter.
inline constexpr std::chrono::milliseconds kStandStill{1000};
// A file that keeps changing is attempted for this long at most before its
// attempts count whatever it does.
inline constexpr std::chrono::seconds kChangingAtMost{30};

// What handling one changed path came to: the lines to log, in order, and
// what the attempts kept of the file (see FileMemory).
struct PathHandling {
  std::vector<std::string> lines;
  FileMemory memory;
  // The last line says why the file was left as it is.
  bool failed = false;
};

// Converts the file at path, attempting again (after a pause) while it cannot
// be opened or decoded yet: it may still be held or half written. Attempts
// count only while the file stands still; a newer change of the file that
// waits in the queue takes over, silently. memory is what was kept of the file.
PathHandling handleChangedPath(const std::string& path, const WatchParts& parts,
                               FileMemory memory = {});

}  // namespace quillmere
