#include "platform/notifier.h"

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/notifier-backend.h"
#include "platform/sys.h"

namespace quillmere::sys {

namespace {

Error stoppedError() { return Error::plain("the file watcher has stopped"); }

bool isSeparator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

// The folder's path in the form the changes carry: separators written as
// kPathSep, repeated separators and "." elements removed, ".." resolved
// textually, no trailing separator. On Windows a drive ("C:") or UNC
// ("\\server\share") prefix is kept as it is.
std::string normaliseFolderPath(const std::string& path) {
  size_t pos = 0;
  std::string volume;
#ifdef _WIN32
  if (path.size() >= 2 && path[1] == ':') {
    volume = path.substr(0, 2);
    pos = 2;
  } else if (path.size() > 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    // \\server\share: the server and share names belong to the volume.
    size_t end = 2;
    for (int part = 0; part < 2; ++part) {
      while (end < path.size() && !isSeparator(path[end])) ++end;
      if (part == 0 && end < path.size()) ++end;
    }
    volume = path.substr(0, end);
    for (char& c : volume) {
      if (c == '/') c = '\\';
    }
    pos = end;
  }
#endif
  bool rooted = pos < path.size() && isSeparator(path[pos]);
  std::vector<std::string> elements;
  while (pos < path.size()) {
    while (pos < path.size() && isSeparator(path[pos])) ++pos;
    size_t end = pos;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    std::string element = path.substr(pos, end - pos);
    pos = end;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
        continue;
      }
      if (rooted) continue;  // nothing lies above the root
    }
    elements.push_back(std::move(element));
  }
  std::string out = volume;
  if (rooted) out += kPathSep;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out += kPathSep;
    out += elements[i];
  }
  if (out.empty()) out.push_back('.');
  return out;
}

}  // namespace

NotifierCore::NotifierCore(NotifierBackend& backend) : backend_(backend) {}

bool NotifierCore::deliverChange(Change change) {
  for (;;) {
    switch (changes_.put(change, [this] { return requestWaitsLocked(); })) {
      case PutResult::kPut:
        return true;
      case PutResult::kClosed:
        return false;
      case PutResult::kInterrupted:
        if (!serveRequests()) return false;
        break;
    }
  }
}

bool NotifierCore::deliverError(Error error) {
  for (;;) {
    switch (errors_.put(error, [this] { return requestWaitsLocked(); })) {
      case PutResult::kPut:
        return true;
      case PutResult::kClosed:
        return false;
      case PutResult::kInterrupted:
        if (!serveRequests()) return false;
        break;
    }
  }
}

bool NotifierCore::reportLostChanges(Error error) {
  return deliverChange(Change{}) && deliverError(std::move(error));
}

bool NotifierCore::serveRequests() {
  while (std::optional<std::string> path = requests_.tryTake()) {
    if (!replies_.put(backend_.addWatch(*path))) return false;
  }
  return !isStopping();
}

bool NotifierCore::isStopping() { return group_.isClosed(); }

Error NotifierCore::addFolder(const std::string& path) {
  if (!requests_.put(path)) return stoppedError();
  backend_.wake();
  std::optional<Error> reply = replies_.take();
  if (!reply) return stoppedError();
  return std::move(*reply);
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
    impl->thread = std::thread([p = impl.get()] { p->backend->run(p->core); });
  } catch (const std::system_error& e) {
    return Error::plain(std::string("cannot start the file watcher's thread: ") + e.what());
  }
  return std::unique_ptr<Notifier>(new Notifier(std::move(impl)));
}

Notifier::Notifier(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Notifier::~Notifier() {
  impl_->core.stop();
  impl_->backend->wake();
  impl_->thread.join();
}

Error Notifier::addFolder(const std::string& path) {
  return impl_->core.addFolder(normaliseFolderPath(path));
}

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
