// The console: standard error, the wait for a key, the command line, and
// whether the console window is the program's own. One implementation per
// system: console-posix.cc and console-win32.cc.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmere::sys {

// Writes bytes to standard error as they are (UTF-8; on a Windows console
// through the console's wide API).
void writeStderr(std::string_view text);

// Waits for one line of standard input: returns after Enter, at the end of
// input, on a failed read, or when a line is longer than 64 KiB.
void waitForLine();

// The argument by which a console program is asked for its help on this
// system, given first: "/?" on Windows; empty elsewhere, where "/?" is a path.
extern const std::string_view kHelpArgument;

// The command line as UTF-8, program path first. On Windows it comes from the
// wide command line and argc/argv are not used.
std::vector<std::string> commandLine(int argc, char** argv);

// True when the console window belongs to this process alone (it was started
// by a double click or a drag onto the .exe), so it closes when we end.
bool consoleOwnedAlone();

}  // namespace quillmere::sys
