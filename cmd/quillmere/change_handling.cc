// The handling of one changed file: attempts while the file cannot be read
// yet, the pauses between them, and the lines they come to.
#include "change_handling.h"

#include "messages.h"
#include "path.h"

namespace quillmere {

namespace {

// Not readable yet, or saved again while it was being converted: the next
// attempt reads what the file holds then.
bool isRetried(const Error& err) {
  return err.is(ErrKind::ErrVeskDecode) || err.is(errOpenFile) || err.is(errSourceChanged);
}

// Whether the file keeps the version *seen for kStandStill, looked at after
// each pause. False as soon as it changes (*seen is then the new version) or
// a newer change of it is queued.
bool standsStill(const std::string& path, const WatchParts& parts,
                 std::optional<sys::FileVersion>* seen) {
  const auto until = parts.now() + kStandStill;
  while (parts.now() < until) {
    parts.pause();
    if (parts.hasChangeOf(path)) return false;
    std::optional<sys::FileVersion> now = parts.version(path);
    if (now != *seen) {
      *seen = now;
      return false;
    }
  }
  return true;
}

// Waits a pause at a time until the file keeps its version *seen through
// one pause, a newer change of it waits, or mayWait() says no more: a decode
// of a file still being written is wasted.
template <typename MayWait>
void waitWhileChanging(const std::string& path, const WatchParts& parts,
                       std::optional<sys::FileVersion>* seen, MayWait mayWait) {
  for (;;) {
    parts.pause();
    if (parts.hasChangeOf(path)) return;
    std::optional<sys::FileVersion> now = parts.version(path);
    if (now == *seen) return;
    *seen = now;
    if (!mayWait()) return;
  }
}

}  // namespace

PathHandling handleChangedPath(const std::string& path, const WatchParts& parts,
                               FileMemory memory) {
  PathHandling out{{}, std::move(memory)};
  const auto begun = parts.now();
  // Changes of the file keep its attempts from counting only this long.
  const auto mayWaitForIt = [&] { return parts.now() - begun < kChangingAtMost; };
  std::optional<sys::FileVersion> seen = parts.version(path);
  int counted = 0;
  int retries = 0;
  for (;;) {
    Error err = parts.convert(path, &out.memory);
    if (!err) break;
    // Already paletted: also the file our own replacement just put in place.
    if (err.is(ErrKind::ErrVeskCompatiblePNG)) return out;
    // Its program is not done with it: no failure, and no attempt counted.
    if (err.is(errStillWritten)) {
      out.held = true;
      return out;
    }
    // Too many colours, too large for the memory at hand or another property
    // of the image, an earlier version kept under the backup name, or a step
    // after the conversion that failed: this file's line, and the watch goes
    // on. Its next save tries again.
    if (!isRetried(err)) {
      out.lines.push_back(msg::changedFileFailed(path, err));
      out.failureLines = 1;
      if (std::string hint = msg::whatToDo(err); !hint.empty()) {
        out.lines.push_back(std::move(hint));
        ++out.failureLines;
      }
      out.failed = true;
      return out;
    }
    parts.pause();
    ++retries;
    // A newer change of the file waits: its handling reads the file as it
    // is then, and this one says nothing.
    if (parts.hasChangeOf(path)) return out;
    std::optional<sys::FileVersion> now = parts.version(path);
    // The file changed since: the attempts so far read one being saved.
    const bool changed = now != seen;
    seen = now;
    if (changed && mayWaitForIt()) {
      counted = 0;
      waitWhileChanging(path, parts, &seen, mayWaitForIt);
      if (parts.hasChangeOf(path)) return out;
      continue;
    }
    if (++counted < kMaxAttempts) continue;
    // Six attempts on a file that did not change; a slow save may only be
    // between two of its pieces, so the file must go on standing still.
    if (mayWaitForIt() && !standsStill(path, parts, &seen)) {
      counted = 0;
      if (parts.hasChangeOf(path)) return out;
      continue;
    }
    out.lines.push_back(msg::unableToFix(path, err));
    out.failureLines = 1;
    out.failed = true;
    return out;
  }
  // The new name is made durable before the line reports it. When the folder
  // cannot be flushed the file is converted all the same, as in the pass.
  if (Error err = parts.syncFolder(parentPath(path))) {
    out.lines.push_back(msg::folderNotDurable(err));
  }
  out.lines.push_back(msg::convertedFile(path));
  if (parts.hasDebug && retries > 0) out.lines.push_back(msg::retriesTaken(retries));
  return out;
}

}  // namespace quillmere
