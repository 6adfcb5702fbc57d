// The safe in-place fix of one file: the one place where the program changes
// a file on disk.
#pragma once

#include <string>
#include <string_view>

#include "quillmere/error.h"

namespace quillmere {

// The temporary siblings of a file being fixed, named by appending these to
// its path: the new file, and the original while it is moved aside.
inline constexpr std::string_view kNewFileSuffix = ".afterVeskFix";
inline constexpr std::string_view kBackupSuffix = ".beforeVeskFix";

// Converts one PNG file in place through its temporary siblings: the new file
// is written and flushed first, the original moved aside, the new file moved
// onto its name, and the original deleted, so that at every moment one
// complete copy of the image is on disk under one of the three names. Nothing
// is moved or deleted but the file that was read: a save made meanwhile stays
// under the name. Never logs, never retries; the caller decides by the error's
// kind: errOpenFile when the source cannot be opened, the library's three
// kinds unchanged, errUnconvertible for its other refusals, errSourceChanged
// for a newer save, else a plain error with the failed step's text.
Error convertFileInPlace(const std::string& srcFilename);

}  // namespace quillmere
