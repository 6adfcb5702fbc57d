// The front end: option registration, the main routine and its initial fix
// pass, the safe in-place fix of one file, and the watch loop.
#pragma once

#include <string>
#include <vector>

#include "quillmere/error.h"

namespace quillmere {

// Runs the program on a command line (program path first, UTF-8) and returns
// the exit status. Fatal lines and option errors end the process from inside.
int quillmereMain(const std::vector<std::string>& args);

// Converts one PNG file in place through the temporary siblings
// srcFilename + ".afterVeskFix" and srcFilename + ".beforeVeskFix".
// Never logs, never retries; the caller decides by the error's kind.
Error convertFileInPlace(const std::string& srcFilename);

// Watches the asset folders and fixes every PNG created or written in them.
// Never returns; a fatal line ends the process.
[[noreturn]] void runWatchLoop(const std::vector<std::string>& veskAssetPathList,
                               bool hasDebug);

}  // namespace quillmere
