// The seam between the notifier's shared part (notifier.cc: its thread, its
// queues, the folder additions) and its system part (notifier-inotify.cc,
// notifier-win32.cc), private to the platform layer. run() is the notifier's
// thread: the system part waits there for notices and wake-ups and hands
// changes and errors to NotifierCore. Additions and removals come from the
// main thread: NotifierCore queues the request and calls wake(), and run()'s
// call of serveRequests() makes them on the notifier's thread and replies.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/notifier.h"
#include "platform/queue.h"
#include "quillmere/error.h"

namespace quillmere::sys {

class NotifierBackend;

class NotifierCore {
 public:
  // Room in the change queue: enough for the changes of a save or two, small
  // enough that a burst makes the thread wait and lets the system hold the
  // rest.
  static constexpr size_t kChangeQueueCapacity = 50;

  explicit NotifierCore(NotifierBackend& backend);

  // Notifier's thread. Each call returns false once the notifier is stopping;
  // run() then returns.

  // Queues a change, waiting while the change queue is full.
  bool deliverChange(Change change);
  // Hands an error over, waiting until the main thread has taken it.
  bool deliverError(Error error);
  // Notices of the folder at folderPath were lost (of any folder, when it is
  // empty): the error, then a marker change with that path and no kind bit.
  // The error comes first, so that the main thread has taken it by the time
  // it meets the marker, which tells it what to look at again.
  bool reportLostChanges(Error error, std::string folderPath);
  // Installs or ends the watch of every folder whose request is waiting
  // (addWatch, removeWatch) and replies. Called when the system part is woken;
  // the deliveries above serve requests too while they wait, so that a
  // request never waits for the main thread to take a change.
  bool serveRequests();
  bool isStopping();

  // Main thread.

  // Sends path to the notifier's thread and waits for the watch to be in place.
  Error addFolder(const std::string& path);
  // Sends path to the notifier's thread and waits until its watch has ended.
  void removeFolder(const std::string& path);
  // Drops the queued changes of kinds created and written for path.
  void dropChanges(const std::string& path);
  // Whether a change of path, of any kind, is queued.
  bool hasChangeOf(const std::string& path);
  // Takes a change or an error, whichever comes first; nothing when the
  // notifier stops or the deadline passes.
  std::optional<NotifierEvent> next(std::optional<std::chrono::steady_clock::time_point> deadline);
  // Wakes both threads for good: waiting calls on either side return.
  void stop();

 private:
  // Puts item into queue, waiting while it is full, and serves any addition
  // that comes meanwhile.
  template <typename T>
  bool deliver(Queue<T>& queue, T item);
  // True when an addition waits; called with the queues' lock held.
  bool requestWaitsLocked() const { return !requests_.emptyLocked(); }

  NotifierBackend& backend_;
  QueueGroup group_;
  Queue<Change> changes_{group_, kChangeQueueCapacity};
  Queue<Error> errors_{group_, 0};
  // One addition or removal at a time travels to the notifier's thread; the
  // reply is a hand-over back.
  struct Request {
    std::string path;
    bool remove = false;
  };
  Queue<Request> requests_{group_, 1};
  Queue<Error> replies_{group_, 0};
};

// The system part. Each system's file defines State and these members.
class NotifierBackend {
 public:
  // Main thread, before the notifier's thread starts. Fails with the system's
  // text, e.g. "inotify_init1: Too many open files".
  static Result<std::unique_ptr<NotifierBackend>> create();
  // Main thread, after the notifier's thread has ended.
  ~NotifierBackend();
  NotifierBackend(const NotifierBackend&) = delete;
  NotifierBackend& operator=(const NotifierBackend&) = delete;

  // The body of the notifier's thread: waits for notices and wake-ups, and
  // returns once core.isStopping() or a call on core returns false.
  void run(NotifierCore& core);
  // Any thread: makes run() soon call core.serveRequests() and check
  // core.isStopping().
  void wake();
  // Any thread: whether the folder added under path is in the table of
  // watches.
  bool isWatching(const std::string& path);
  // Notifier's thread only. Watches the entries directly inside the folder
  // (not its subtree) under its table's own lock. path is the caller's, as
  // given to Notifier::addFolder; the changes carry it, kPathSep and the
  // entry's name. A folder that stops being watchable (deleted, moved away)
  // yields one ChangeKind::Removed change with its own path and is dropped
  // from the table.
  Error addWatch(const std::string& path);
  // Notifier's thread only. Ends the watch of the folder added under path,
  // if there is one, and drops it from the table without a change.
  void removeWatch(const std::string& path);

  struct State;

 private:
  explicit NotifierBackend(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quillmere::sys
