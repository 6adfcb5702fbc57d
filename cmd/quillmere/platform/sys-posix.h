// Helpers of the POSIX platform layer, shared by sys-posix.cc and
// notifier-inotify.cc.
#pragma once

#include <string>

namespace quillmere::sys::posix {

// The C library's text for an errno value ("No such file or directory");
// "error #N" when it has none. Thread-safe.
std::string systemErrorText(int code);

}  // namespace quillmere::sys::posix
