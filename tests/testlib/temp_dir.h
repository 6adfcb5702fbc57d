// A temporary folder on the real disk, removed with everything in it when the
// test ends.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::test {

class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / relative, as UTF-8 text with the system's separators.
  std::string str(const std::string& relative = {}) const;

 private:
  std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readFile(const std::filesystem::path& path);
// The bytes of the file at path, or none where no entry has the name (a link
// counts as an entry even where it leads nowhere).
std::optional<std::vector<uint8_t>> contents(const std::filesystem::path& path);

}  // namespace quillmere::test
