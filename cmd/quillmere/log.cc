#include "log.h"

#include <cstdlib>
#include <string>

#include "messages.h"
#include "platform/sys.h"

namespace quillmere {

void logLine(std::string_view text) {
  std::string line(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  sys::writeStderr(line);
}

void logFatal(std::string_view text) {
  logLine(text);
  if (sys::consoleOwnedAlone()) {
    logLine(msg::kPressAnyKey);
    sys::waitForLine();
  }
  std::exit(1);
}

}  // namespace quillmere
