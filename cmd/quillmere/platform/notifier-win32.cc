// The notifier's system part on Windows. Not written yet: the program starts
// without a file watcher there and says so ("Unable to start file watcher").
#include "platform/notifier-backend.h"

namespace quillmere::sys {

struct NotifierBackend::State {};

Result<std::unique_ptr<NotifierBackend>> NotifierBackend::create() {
  return Error::plain("watching folders is not available on this system yet");
}

NotifierBackend::NotifierBackend(std::unique_ptr<State> state) : state_(std::move(state)) {}
NotifierBackend::~NotifierBackend() = default;
void NotifierBackend::run(NotifierCore&) {}
void NotifierBackend::wake() {}
Error NotifierBackend::addWatch(const std::string&) {
  return Error::plain("watching folders is not available on this system yet");
}

}  // namespace quillmere::sys
