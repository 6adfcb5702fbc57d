// The console: standard error, the wait for a key, the help argument, the
// command line, and whether the console window is the program's own. One
// implementation per system: console-posix.cc and console-win32.cc.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmere::sys {

// Writes bytes to standard error as they are (UTF-8; on a Windows console
// through the console's wide API).
void writeStderr(std::string_view text);

// Writes prompt to standard error and waits. Where standard input is a
// console or a terminal, one key press ends the wait (keys pressed before the
// prompt showed do not count; on Windows neither do Shift, Ctrl, Alt and the
// like alone). Where it is a pipe or a file, a line does, or the end of input,
// a failed read or 64 KiB without a line end.
void promptForKey(std::string_view prompt);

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
