// The logger: every line the program prints goes to standard error, the
// message text exactly, with a line end appended unless it already ends in one.
#pragma once

#include <string_view>

namespace quillmere {

void logLine(std::string_view text);

// Prints "Press any key to close" and waits for the key (or, where standard
// input is no console, for a line or the end of input).
void logPressAnyKey();

// Writes the line and ends the process with status 1. When the console window
// is the program's own (started by dropping a folder onto the .exe), it first
// asks for a key so that the line can be read before the window closes.
[[noreturn]] void logFatal(std::string_view text);

}  // namespace quillmere
