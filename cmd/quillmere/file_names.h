// The names the program goes by: which files are PNG files, the temporary
// names of a fix, and which folder holds System sets. Windows names ignore
// case, and the runtime loads Face1.PNG as it loads face1.png, so each rule
// ignores ASCII case where a name could be spelt either way.
#pragma once

#include <string_view>

#include "quillmere/vesk.h"

namespace quillmere {

// Whether a and b are the same name ignoring ASCII case.
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b);

// Whether path names a PNG file by the program's rule: the extension of its
// last element is ".png" in any ASCII case (".PNG", ".Png"). The temporary
// names NAME.png.afterVeskFix and NAME.png.beforeVeskFix do not count.
bool hasPngExtension(std::string_view path);

// The kind of asset folder that holds the file at path, by the folder's name
// in any ASCII case: System, whose 160 x 80 images are System sets, or any
// other.
AssetFolder assetFolderOf(std::string_view path);

// The temporary names of a file being fixed, made by appending these
// suffixes to its path: the new file, and the original while it is moved
// aside. The fix makes them; the walks collect what an interrupted fix left
// under them, for the next start to finish or undo.
inline constexpr std::string_view kNewFileSuffix = ".afterVeskFix";
inline constexpr std::string_view kBackupSuffix = ".beforeVeskFix";

// The temporary suffix that path ends in after the name of a PNG file; empty
// when path is no temporary name of a fix.
std::string_view temporarySuffixOf(std::string_view path);

}  // namespace quillmere
