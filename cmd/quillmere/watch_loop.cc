// The watch loop: the asset folders watched, and each change that qualifies
// fixed at once, attempted again while the file cannot be read yet.
#include "watch_loop.h"

#include <memory>

#include "fix.h"
#include "log.h"
#include "messages.h"
#include "path.h"
#include "platform/files.h"
#include "platform/notifier.h"
#include "platform/process.h"
#include "project.h"

namespace quillmere {

namespace {

// Six attempts at most, each failed one followed by a pause, so a file gets
// about 60 ms to become readable.
constexpr int kMaxAttempts = 6;
constexpr int kRetryPauseMs = 10;

}  // namespace

bool changeQualifies(const sys::Change& change) {
  if (change.kind != sys::ChangeKind::Created && change.kind != sys::ChangeKind::Written)
    return false;
  // The same rule as the initial pass's.
  return hasPngExtension(change.path);
}

PathHandling handleChangedPath(const std::string& path, bool hasDebug,
                               const std::function<Error(const std::string&)>& convert,
                               const std::function<void()>& pause) {
  PathHandling out;
  int attempts = 0;
  Error lastOutcome;
  while (attempts < kMaxAttempts) {
    ++attempts;
    Error err = convert(path);
    if (!err) {
      lastOutcome = Error();
      break;
    }
    // Already paletted: also the file our own replacement just put in place.
    if (err.is(ErrKind::ErrVeskCompatiblePNG)) return out;
    // Too many colours, too large for the memory at hand, or another
    // property of this one image; or an earlier version kept under the
    // backup name.
    if (err.is(ErrKind::ErrVeskPaletteTooBig) || err.is(ErrKind::OutOfMemory) ||
        err.is(errUnconvertible) || err.is(errBackupKept)) {
      out.lines.push_back(msg::changedFileRefused(path, err));
      return out;
    }
    // Still being saved: its writer's close is the change that brings it
    // back.
    if (err.is(errStillWritten)) return out;
    // Not readable yet, or a newer save came while the file was being
    // converted: the next attempt reads that one. Any other error is a step
    // after the conversion that failed.
    if (!err.is(ErrKind::ErrVeskDecode) && !err.is(errOpenFile) && !err.is(errSourceChanged)) {
      out.lines.push_back(msg::changedFileFailed(path, err));
      out.isFatal = true;
      return out;
    }
    lastOutcome = std::move(err);
    pause();
  }
  if (lastOutcome) {
    out.lines.push_back(msg::unableToFix(path, lastOutcome));
    return out;
  }
  out.lines.push_back(msg::convertedFile(path));
  if (hasDebug && attempts > 1) out.lines.push_back(msg::retriesTaken(attempts - 1));
  return out;
}

void runWatchLoop(const std::vector<std::string>& veskAssetPathList, bool hasDebug) {
  Result<std::unique_ptr<sys::Notifier>> created = sys::Notifier::create();
  if (!created) logFatal(msg::watcherStartFailed(created.error()));
  sys::Notifier& notifier = *created.value();

  // A folder that cannot be watched is still listed; it just never yields
  // changes. The changes carry the folder's path in the form the walker gives
  // the files of the initial pass.
  for (const std::string& path : veskAssetPathList) {
    (void)notifier.addFolder(normalizePath(path));
  }

  logLine(msg::kWaitingForChanges);
  for (const std::string& path : veskAssetPathList) logLine(msg::watchedFolder(folderName(path)));

  const auto pause = [] { sys::sleepMs(kRetryPauseMs); };
  // The new name is made durable before the line reports it; a failure is one
  // of a file step after the conversion.
  const auto convert = [](const std::string& path) -> Error {
    if (Error err = convertFileInPlace(path)) return err;
    return sys::syncFolder(parentPath(path));
  };
  for (;;) {
    sys::NotifierEvent event = notifier.next();
    if (event.isError) {
      logLine(msg::watcherError(event.error));
      continue;
    }
    if (!changeQualifies(event.change)) continue;
    // Each change by itself, at once: no batching, no de-duplication. Later
    // changes of a file that is fixed by now end silently.
    PathHandling handling = handleChangedPath(event.change.path, hasDebug, convert, pause);
    for (size_t i = 0; i < handling.lines.size(); ++i) {
      if (handling.isFatal && i + 1 == handling.lines.size()) logFatal(handling.lines[i]);
      logLine(handling.lines[i]);
    }
  }
}

}  // namespace quillmere
