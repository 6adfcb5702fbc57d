// The system's error texts on POSIX, for every source of the POSIX platform
// layer.
#pragma once

#include <string>

#include "quillmere/error.h"

namespace quillmere::sys::posix {

// The C library's text for an errno value ("No such file or directory");
// "error #N" when it has none. Thread-safe.
std::string systemErrorText(int code);

// The error of an operation on a path: "OP PATH: text".
Error systemError(const char* op, const std::string& path, int code);

}  // namespace quillmere::sys::posix
