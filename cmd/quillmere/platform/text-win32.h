// The Windows platform layer's text and path helpers: the only conversions to
// and from the system's UTF-16 (text is UTF-8 everywhere else).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quillmere/error.h"

namespace quillmere::sys::win32 {

// Paths of this many UTF-16 units or more go to the wide API in the
// extended-length form: without it the system refuses a folder path from 248
// characters on (CreateDirectoryW leaves room for an 8.3 name) and any path
// from 260 (MAX_PATH) on.
inline constexpr size_t kLongPathLength = 248;

// Converts a UTF-8 path for the wide API; every path handed to the system goes
// through here. A path that is short both as given and made absolute is only
// converted, so that the system sees exactly what the user gave. Any other is
// made absolute and normalised by the system's own rules (GetFullPathNameW:
// "/" made "\", repeated separators, "." and ".." resolved, trailing dots and
// blanks dropped); when that is long it gets the extended-length prefix, which
// turns the system's normalisation and MAX_PATH off. Device paths (\\?\,
// \\.\, \??\) go as they are. Returns 0, or the system error code that
// describes why the path cannot be used: ERROR_NO_UNICODE_TRANSLATION for
// bytes that are not UTF-8, ERROR_INVALID_NAME for an embedded NUL (which
// would otherwise cut the path short and name a different file), or
// GetFullPathNameW's error.
uint32_t widenPath(const std::string& path, std::wstring* out);

// The absolute, normalised form of path, from the system (GetFullPathNameW):
// 0, or the system error code.
uint32_t fullPathOf(const std::wstring& path, std::wstring* full);

// The extended-length form of an absolute, normalised path: \\?\C:\... for a
// drive path, \\?\UNC\server\share\... for a UNC path; a device path, and
// anything else, unchanged.
std::wstring extendedLengthPath(std::wstring_view fullPath);

// UTF-16 from the system as UTF-8. Unpaired surrogates become U+FFFD.
std::string toUtf8(std::wstring_view text);

// The system's text for an error code, in US English where the system offers
// it, else in its default language, with the trailing line end removed;
// "winapi error #N" when it has no text for the code.
std::string systemErrorText(uint32_t code);

// The error of an operation on a path: "OP PATH: text".
Error systemError(const char* op, const std::string& path, uint32_t code);

}  // namespace quillmere::sys::win32
