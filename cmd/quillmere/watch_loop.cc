#include "watch_loop.h"

#include <memory>

#include "log.h"
#include "platform/notifier.h"
#include "platform/sys.h"
#include "quillmere.h"
#include "platform/path.h"

namespace quillmere {

namespace {

bool isSeparator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

// The attempts fall at retryCount 0, 2, 4, 6, 8 and 10: six at most, each
// failed one followed by a pause, so a file gets about 60 ms to become
// readable.
constexpr int kRetryStep = 2;
constexpr int kMaxRetryCount = 10;
constexpr int kRetryPauseMs = 10;

}  // namespace

bool changeQualifies(const sys::Change& change) {
  if (change.kind != sys::kCreated && change.kind != sys::kWritten) return false;
  // The same rule as the initial pass's: byte for byte.
  return pathExtension(change.path) == ".png";
}

std::string folderName(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && isSeparator(path[end - 1])) --end;
  size_t begin = end;
  while (begin > 0 && !isSeparator(path[begin - 1])) --begin;
  return path.substr(begin, end - begin);
}

PathHandling handleChangedPath(const std::string& path, bool hasDebug,
                               const std::function<Error(const std::string&)>& convert,
                               const std::function<void()>& pause) {
  PathHandling out;
  int retryCount = 0;
  Error lastOutcome;
  while (retryCount <= kMaxRetryCount) {
    Error err = convert(path);
    if (!err) {
      lastOutcome = Error();
      break;
    }
    switch (err.kind()) {
      case ErrKind::ErrVeskCompatiblePNG:
        // Already paletted: also the file our own replacement just put in place.
        return out;
      case ErrKind::ErrVeskPaletteTooBig:
        out.lines.push_back("Failed to convert changed file: " + path +
                            ", error: " + err.message());
        return out;
      case ErrKind::ErrVeskDecode:
      case ErrKind::errOpenFile:
        lastOutcome = std::move(err);
        pause();
        retryCount += kRetryStep;
        break;
      default:
        out.lines.push_back("Failed to convert changed file: " + path +
                            "\ninternal error: " + err.message());
        out.isFatal = true;
        return out;
    }
  }
  if (lastOutcome) {
    out.lines.push_back("Was unable to fix file: " + path +
                        ", internal error: " + lastOutcome.message());
    return out;
  }
  out.lines.push_back("Converted file to 8-bit PNG: " + path);
  if (hasDebug && retryCount > 1) {
    out.lines.push_back("(retries taken: " + std::to_string(retryCount) + ")");
  }
  return out;
}

void runWatchLoop(const std::vector<std::string>& veskAssetPathList, bool hasDebug) {
  Result<std::unique_ptr<sys::Notifier>> created = sys::Notifier::create();
  if (!created) logFatal("Unable to start file watcher: " + created.error().message());
  sys::Notifier& notifier = *created.value();

  // A folder that cannot be watched is still listed; it just never yields
  // changes.
  for (const std::string& path : veskAssetPathList) (void)notifier.addFolder(path);

  logLine("Waiting for you to change files in asset folders:\n");
  for (const std::string& path : veskAssetPathList) logLine("- " + folderName(path));

  const auto pause = [] { sys::sleepMs(kRetryPauseMs); };
  for (;;) {
    sys::NotifierEvent event = notifier.next();
    if (event.isError) {
      logLine("Watcher error: " + event.error.message());
      continue;
    }
    if (!changeQualifies(event.change)) continue;
    // Each change by itself, at once: no batching, no de-duplication. Later
    // changes of a file that is fixed by now end silently.
    PathHandling handling =
        handleChangedPath(event.change.path, hasDebug, convertFileInPlace, pause);
    for (size_t i = 0; i < handling.lines.size(); ++i) {
      if (handling.isFatal && i + 1 == handling.lines.size()) logFatal(handling.lines[i]);
      logLine(handling.lines[i]);
    }
  }
}

}  // namespace quillmere
