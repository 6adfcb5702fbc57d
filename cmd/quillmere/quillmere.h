// The program's main routine.
#pragma once

#include <string>
#include <vector>

namespace quillmere {

// Runs the program on a command line (program path first, UTF-8) and returns
// the exit status: 0 after the help text, the usage listing, a -fix pass or
// the fix of files given, 2 after an option error. A fatal line ends the process with status 1
// through the logger; without -fix the watch loop never returns.
int quillmereMain(const std::vector<std::string>& args);

}  // namespace quillmere
