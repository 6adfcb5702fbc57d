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
// A file that another program holds open for writing is looked at again
// after this, then after twice as long each time, up to kHeldLookAtMost:
// soon after a save that ends in a close, and at little cost while a program
// keeps its document open.
inline constexpr std::chrono::milliseconds kHeldLookFirst{100};
inline constexpr std::chrono::milliseconds kHeldLookAtMost{1000};
// Held for longer than this, it is given up with its line: no save takes so
// long, and the program may keep it open until it ends.
inline constexpr std::chrono::minutes kHeldAtMost{10};

// What handling one changed path came to: the lines to log, in order, and
// what the attempts kept of the file (see FileMemory).
struct PathHandling {
  std::vector<std::string> lines;
  FileMemory memory;
  // The last failureLines lines say why the file was left as it is (the
  // reason, and what to do about it where the program can tell).
  bool failed = false;
  size_t failureLines = 0;
  // Another program has the file open for writing: it is not done with it,
  // and the loop looks again (kHeldLookFirst).
  bool held = false;
};

// Converts the file at path, attempting again (after a pause) while it cannot
// be opened or decoded yet: it may still be held or half written. Attempts
// count only while the file stands still; a newer change of the file that
// waits in the queue takes over, silently. A file open for writing in another
// program ends the attempts at once, without a line (held). memory is what
// was kept of the file.
PathHandling handleChangedPath(const std::string& path, const WatchParts& parts,
                               FileMemory memory = {});

}  // namespace quillmere
