// The file-system change notifier: one thread of its own that turns the
// system's notices for watched folders into changes, handed to the main
// thread through a change queue of capacity 50 and an error queue without
// room. The interface is the same on every system; the system part lives in
// notifier-inotify.cc and notifier-win32.cc.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quillmere/error.h"

namespace quillmere::sys {

// Kind bits of a change. A change carries exactly one bit, or none (the
// marker that notices were lost, which follows the error that says so).
enum ChangeKind : uint32_t {
  Created = 1,
  Written = 2,
  Removed = 4,
  RenamedAway = 8,
  AttributesChanged = 16,  // never delivered: such changes arrive as written
};

struct Change {
  // The watched folder's path as it was added, the separator and the entry's
  // name. The lost-notices marker carries the path of the folder whose
  // notices were lost, or is empty when they may be any folder's.
  std::string path;
  uint32_t kind = 0;
};

// What the main thread takes: a change or an error, never both.
struct NotifierEvent {
  bool isError = false;
  Change change;
  Error error;
};

class Notifier {
 public:
  // Starts the notifier's thread. Fails with the system's text.
  static Result<std::unique_ptr<Notifier>> create();

  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;
  // Stops the thread. The program never closes its notifier; tests do.
  ~Notifier();

  // Watches the entries directly inside the folder (not its subtree). The
  // changes carry path as it is given: the caller normalises it. The request
  // travels to the notifier's thread; this returns once the watch is in place
  // (or has failed), and from then on changes are delivered.
  Error addFolder(const std::string& path);

  // Ends the watch of the folder added under path, if it still has one; the
  // changes already queued stay. Returns once the watch has ended. A folder
  // is watched anew by removing it and adding it again.
  void removeFolder(const std::string& path);

  // Whether the folder added under path is still watched: false once its
  // watch has ended, because the folder was deleted or moved away (its
  // removed change is then on its way) or through removeFolder.
  bool isWatching(const std::string& path);

  // Drops the queued changes that say path was created or written; the
  // others keep their order. For a caller about to look at the file as it is
  // now.
  void dropChanges(const std::string& path);

  // Whether a change of path, of any kind, is queued.
  bool hasChangeOf(const std::string& path);

  // Waits, with no time-out, until the change queue or the error queue has an
  // entry, and takes it. When both have one, either may be taken.
  NotifierEvent next();

  // As next(), but gives up when the timeout passes first: for a loop that
  // has something to look at by then, and for tests, which must not wait for
  // ever.
  std::optional<NotifierEvent> nextFor(std::chrono::milliseconds timeout);

  struct Impl;

 private:
  explicit Notifier(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmere::sys
