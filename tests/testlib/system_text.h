// The system's own text for an error code, for the expected messages of the
// Windows tests. Wine's wording differs from Windows', so tests build the
// text at run time, with the call the program makes, instead of spelling it.
// Defined in system_text-win32.cc only.
#pragma once

#include <cstdint>
#include <string>

namespace quillmere::test {

// FormatMessageW in US English, trailing line ends removed, as UTF-8.
std::string windowsErrorText(uint32_t code);

}  // namespace quillmere::test
