// Path text: the textual clean-up of folder paths (the walker's roots, the
// watched folders) and the parts of a path that the program looks at. No
// system call: only the system's separator.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"

namespace quillmere {

// Whether c separates path elements on this system: "/", and on Windows "\"
// as well.
constexpr bool isPathSeparator(char c) {
  return c == sys::kPathSep || (sys::kPathSep == '\\' && c == '/');
}

// Cleans a path textually: separators unified to sep, repeated separators and
// "." elements removed, ".." elements resolved against the element before
// them (kept at the start of a relative path, dropped at a root), no trailing
// separator but on a root. An empty result is ".". With windowsRules both "\"
// and "/" separate, and a volume name ("C:", or "\\server\share") is kept as
// it is at the front.
std::string normalizePath(std::string_view path, char sep, bool windowsRules);

// normalizePath with this system's separator and rules.
std::string normalizePath(std::string_view path);

// The length of the root at the front of path: "/", and on Windows "C:\",
// "\\server\share\" or "\\?\C:\" (a volume name and the separator after
// it, or the volume name alone where none follows); 0 for a relative path.
size_t rootLength(std::string_view path);

// path without the separators at its end, but for its root's: "game/" is
// "game", "/" stays "/" and "C:\" stays "C:\".
std::string withoutTrailingSeparators(std::string_view path);

// folder, a separator and name; no second separator after a root that ends
// in one ("/", "C:\").
std::string joinPath(std::string_view folder, std::string_view name);

// The folder that holds path: the text before its last separator (a root
// keeps its separator), "." when it has none.
std::string parentPath(std::string_view path);

// The last element of a path, trailing separators passed over: a file's or
// a folder's own name.
std::string lastElement(std::string_view path);

// The extension of the final element of path: from its last "." to the end,
// the dot included; empty when the final element has no dot.
std::string_view pathExtension(std::string_view path);

}  // namespace quillmere
