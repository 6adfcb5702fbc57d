// The system's error texts on POSIX, from the C library.
#include "platform/text-posix.h"

#include <cstring>

namespace quillmere::sys::posix {

namespace {

// strerror_r comes in two shapes; the overloads take whichever the C library
// declares.
[[maybe_unused]] std::string fromStrerror(int rc, const char* buf) {
  return rc == 0 ? std::string(buf) : std::string();
}
[[maybe_unused]] std::string fromStrerror(const char* text, const char*) {
  return std::string(text);
}

}  // namespace

std::string systemErrorText(int code) {
  char buf[256] = {};
  std::string text = fromStrerror(strerror_r(code, buf, sizeof buf), buf);
  if (text.empty()) text = "error #" + std::to_string(code);
  return text;
}

Error systemError(const char* op, const std::string& path, int code) {
  return Error::plain(std::string(op) + " " + path + ": " + systemErrorText(code));
}

}  // namespace quillmere::sys::posix
