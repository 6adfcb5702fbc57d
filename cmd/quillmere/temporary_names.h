// The temporary names of a file being fixed, made by appending these suffixes
// to its path: the new file, and the original while it is moved aside. The
// fix makes them; the walks collect what an interrupted fix left under them,
// for the next start to finish or undo.
#pragma once

#include <string_view>

namespace quillmere {

inline constexpr std::string_view kNewFileSuffix = ".afterVeskFix";
inline constexpr std::string_view kBackupSuffix = ".beforeVeskFix";

}  // namespace quillmere
