// Helpers of the Windows platform layer, shared by sys-win32.cc and
// notifier-win32.cc (and their tests). Text is UTF-8 everywhere else; these
// are the only conversions to and from the system's UTF-16.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere::sys::win32 {

// Converts a UTF-8 path for the wide API. Returns 0, or the system error code
// that describes why the path cannot be used: ERROR_NO_UNICODE_TRANSLATION for
// bytes that are not UTF-8, ERROR_INVALID_NAME for an embedded NUL (which
// would otherwise cut the path short and name a different file).
uint32_t widenPath(const std::string& path, std::wstring* out);

// The entry kind (sys.h's EntryKind flags) of a listing's or a status read's
// attributes, links not followed. reparseTag is the entry's reparse tag when
// attributes has FILE_ATTRIBUTE_REPARSE_POINT, and 0 when it could not be read
// (0 is no valid tag).
uint32_t kindOfAttributes(uint32_t attributes, uint32_t reparseTag);

// UTF-16 from the system as UTF-8. Unpaired surrogates become U+FFFD.
std::string toUtf8(std::wstring_view text);

// The system's text for an error code, in US English where the system offers
// it, else in its default language, with the trailing line end removed;
// "winapi error #N" when it has no text for the code.
std::string systemErrorText(uint32_t code);

}  // namespace quillmere::sys::win32
