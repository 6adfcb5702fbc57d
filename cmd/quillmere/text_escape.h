// Text shown in a line: escapes so that no name or value can end a line or
// forge one.
#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// text with its control characters written as escapes: \n, \t, and \xNN for
// the others (DEL too); every other byte as it is.
std::string printable(std::string_view text);

// Double-quoted text with ", \ and non-printable characters escaped (\n, \t,
// \x01, \u00a0, ...) and each byte of invalid UTF-8 written as \xNN; printable
// characters, non-ASCII ones included, are kept as they are.
std::string quote(std::string_view text);

}  // namespace quillmere
