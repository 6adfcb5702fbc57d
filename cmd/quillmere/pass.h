// The initial fix pass: every collected file once, in walk order, and the
// lines that report it.
#pragma once

#include <string>
#include <vector>

namespace quillmere {

// Fixes each file of filesToUpdate in place. A file left as it is gets its
// "Skipping file" line at once, an already paletted one no line at all; no
// outcome stops the pass.
// After the pass, one "Converted file" line per converted file, in walk
// order, or "No files converted.".
void runFixPass(const std::vector<std::string>& filesToUpdate);

}  // namespace quillmere
