// The system and the notifier as the watch uses them, apart so that tests
// can drive the loop and the handling of a change without either.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fix.h"
#include "platform/files.h"
#include "platform/notifier.h"
#include "quillmere/error.h"

namespace quillmere {

// How a wait for the notifier ended: with a change or an error, at the time
// given, or with the notifier stopped, which ends the loop (the program's
// own never stops).
enum class Waited { Event, TimeUp, Stopped };

struct WatchParts {
  bool hasDebug = false;

  // Waits for the notifier's next change or error, and puts it in *event;
  // where until is given, no longer than that.
  std::function<Waited(std::optional<std::chrono::steady_clock::time_point> until,
                       sys::NotifierEvent* event)>
      next;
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
  std::function<bool(const std::string& path)> isOpenForWriting;
  std::function<Error(const std::string& folder, std::vector<sys::DirEntry>*)> listDir;

  std::function<void()> pause;  // kRetryPause
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::string_view)> log;
};

}  // namespace quillmere
