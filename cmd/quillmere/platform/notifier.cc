// The notifier's shared part: its thread, the queues between it and the
// main thread, and the folder additions that travel to it.
#include "platform/notifier.h"

#include <system_error>
#include <thread>
#include <utility>

#include "platform/notifier-backend.h"

namespace quillmere::sys {

namespace {

// Carries folder requests from the main thread to the notifier's thread, and changes and errors
// back. A request is queued, the backend is woken, and the caller blocks until the thread has
// served it and put one reply. The thread runs the backend's loop, which hands over what it finds
// through the deliver functions. Closing the group ends the waits on both sides, so a false return
// there tells the loop to finish.
Error stoppedError() { return Error::plain("the file watcher has stopped"); }

}  // namespace

NotifierCore::NotifierCore(NotifierBackend& backend) : backend_(backend) {}

template <typename T>
bool NotifierCore::deliver(Queue<T>& queue, T item) {
  // Waiting for room must give way to requests: the main thread blocked in addFolder takes no
  // changes, so with a full queue both threads would wait for ever. After serving, the same item
  // is tried again.
  for (;;) {
    switch (queue.put(item, [this] { return requestWaitsLocked(); })) {
      case PutResult::Put:
        return true;
      case PutResult::Closed:
        return false;
      case PutResult::Interrupted:
        if (!serveRequests()) return false;
        break;
    }
  }
}

bool NotifierCore::deliverChange(Change change) { return deliver(changes_, std::move(change)); }

bool NotifierCore::deliverError(Error error) { return deliver(errors_, std::move(error)); }

bool NotifierCore::reportLostChanges(Error error, std::string folderPath) {
  // The error goes first, then the marker of kind 0; if the error cannot be delivered, the marker
  // is not tried.
  return deliverError(std::move(error)) && deliverChange(Change{std::move(folderPath), 0});
}

bool NotifierCore::serveRequests() {
  while (std::optional<Request> request = requests_.tryTake()) {
    Error reply;
    if (request->remove) {
      backend_.removeWatch(request->path);
    } else {
      reply = backend_.addWatch(request->path);
    }
    // Removals are answered too, with an empty Error, because removeFolder waits for a reply just
    // as addFolder does.
    if (!replies_.put(std::move(reply))) return false;
  }
  return !isStopping();
}

bool NotifierCore::isStopping() { return group_.isClosed(); }

Error NotifierCore::addFolder(const std::string& path) {
  if (!requests_.put(Request{path, false})) return stoppedError();
  // Wake only after the put: a thread woken earlier could find no request and go back to waiting.
  backend_.wake();
  std::optional<Error> reply = replies_.take();
  if (!reply) return stoppedError();
  return std::move(*reply);
}

void NotifierCore::removeFolder(const std::string& path) {
  if (!requests_.put(Request{path, true})) return;
  backend_.wake();
  (void)replies_.take();
}

void NotifierCore::dropChanges(const std::string& path) {
  // Removed, RenamedAway and lost-notices entries stay, even for the same path.
  changes_.removeIf([&](const Change& c) {
    return c.path == path && (c.kind == ChangeKind::Created || c.kind == ChangeKind::Written);
  });
}

bool NotifierCore::hasChangeOf(const std::string& path) {
  return changes_.anyOf([&](const Change& c) { return c.path == path; });
}

std::optional<NotifierEvent> NotifierCore::next(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto taken = takeEither(changes_, errors_, deadline);
  NotifierEvent event;
  switch (taken.index()) {
    case 0:
      return std::nullopt;
    case 1:
      event.change = std::move(std::get<1>(taken));
      break;
    default:
      event.isError = true;
      event.error = std::move(std::get<2>(taken));
      break;
  }
  return event;
}

void NotifierCore::stop() { group_.close(); }

struct Notifier::Impl {
  // core refers to *backend, so backend must stay declared before it.
  explicit Impl(std::unique_ptr<NotifierBackend> b) : backend(std::move(b)), core(*backend) {}

  std::unique_ptr<NotifierBackend> backend;
  NotifierCore core;
  std::thread thread;
};

Result<std::unique_ptr<Notifier>> Notifier::create() {
  Result<std::unique_ptr<NotifierBackend>> backend = NotifierBackend::create();
  if (!backend) return backend.error();
  auto impl = std::make_unique<Impl>(std::move(backend).value());
  try {
    // The raw pointer stays good when impl is moved into the Notifier, since the Impl itself does
    // not move.
    impl->thread = std::thread([p = impl.get()] { p->backend->run(p->core); });
  } catch (const std::system_error& e) {
    return Error::plain(std::string("cannot start the file watcher's thread: ") + e.what());
  }
  return std::unique_ptr<Notifier>(new Notifier(std::move(impl)));
}

Notifier::Notifier(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Notifier::~Notifier() {
  // Close before waking, so that the woken loop sees the stop; join before the Impl goes, since
  // the thread uses its backend and core.
  impl_->core.stop();
  impl_->backend->wake();
  impl_->thread.join();
}

Error Notifier::addFolder(const std::string& path) { return impl_->core.addFolder(path); }

void Notifier::removeFolder(const std::string& path) { impl_->core.removeFolder(path); }

bool Notifier::isWatching(const std::string& path) { return impl_->backend->isWatching(path); }

void Notifier::dropChanges(const std::string& path) { impl_->core.dropChanges(path); }

bool Notifier::hasChangeOf(const std::string& path) { return impl_->core.hasChangeOf(path); }

NotifierEvent Notifier::next() {
  std::optional<NotifierEvent> event = impl_->core.next(std::nullopt);
  // Only a stopped notifier returns nothing, and the program never stops its
  // own.
  if (!event) return NotifierEvent{true, {}, stoppedError()};
  return std::move(*event);
}

std::optional<NotifierEvent> Notifier::nextFor(std::chrono::milliseconds timeout) {
  return impl_->core.next(std::chrono::steady_clock::now() + timeout);
}

}  // namespace quillmere::sys
