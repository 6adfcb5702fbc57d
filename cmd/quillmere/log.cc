// The logger: each line to standard error, and the fatal line that ends the
// process, in a console window of its own after a key.
#include "log.h"

#include <cstdlib>
#include <string>

#include "messages.h"
#include "platform/console.h"

namespace quillmere {

namespace {

std::string withLineEnd(std::string_view text) {
  std::string line(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

}  // namespace

void logLine(std::string_view text) { sys::writeStderr(withLineEnd(text)); }

void logPressAnyKey() { sys::promptForKey(withLineEnd(msg::kPressAnyKey)); }

void logFatal(std::string_view text) {
  logLine(text);
  if (sys::consoleOwnedAlone()) logPressAnyKey();
  std::exit(1);
}

}  // namespace quillmere
