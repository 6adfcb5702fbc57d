// The program's lines as the tests expect them, written out here rather than
// taken from the program's own message table.
#pragma once

#include <string>

namespace quillmere::test {

inline std::string converted(const std::string& path) {
  return "Converted file to 8-bit PNG: " + path + "\n";
}
inline std::string skipped(const std::string& path, const std::string& error) {
  return "Skipping file: " + path + ", error: " + error + "\n";
}

}  // namespace quillmere::test
