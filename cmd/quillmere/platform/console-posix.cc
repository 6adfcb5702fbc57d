// The console on POSIX: standard error and standard input as plain
// descriptors; a terminal window is never the program's own.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/console.h"

namespace quillmere::sys {

void writeStderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t put = ::write(STDERR_FILENO, text.data(), text.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    text.remove_prefix(static_cast<size_t>(put));
  }
}

void waitForLine() {
  constexpr size_t kMaxLine = 64 * 1024;
  char buf[4096];
  size_t total = 0;
  while (total < kMaxLine) {
    ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;  // end of input, or a failed read
    if (std::memchr(buf, '\n', static_cast<size_t>(got)) != nullptr) return;
    total += static_cast<size_t>(got);
  }
}

const std::string_view kHelpArgument = {};

std::vector<std::string> commandLine(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool consoleOwnedAlone() { return false; }

}  // namespace quillmere::sys
