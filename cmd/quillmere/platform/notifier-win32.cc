// The notifier's system part on Windows. Not written yet: the program says
// "Unable to start file watcher: ..." there and ends.
//
// What it is to become, against notifier-backend.h: State holds an
// auto-reset event for wake() and, per folder, the directory handle, an
// OVERLAPPED with its own event and a 4096-byte buffer, in a table guarded by
// a lock of its own. run() waits with WaitForMultipleObjects on the wake event
// and every folder's event; a completed read is turned into changes
// (FILE_ACTION_* to the kind bits), then the folder's read is armed again.
// addWatch() opens the folder and arms its first read.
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
