/*
 * Gives tests a folder of their own on disk, and reads and writes whole files. The constructor
 * throws if it gets no folder, while the destructor ignores file system errors. The file helpers
 * throw where a file cannot be opened.
 */
#include "temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace quillmere::test {

namespace fs = std::filesystem;

ScopedTempDir::ScopedTempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() / ("quillmere-test-" + std::to_string(rd()));
    std::error_code ec;
    // False for a name already taken, so the folder is always a new one; another random number is
    // then tried.
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ec;
  // Entries made read-only by a test must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // An error here ends the loop, but remove_all still runs.
    fs::permissions(it->path(), fs::perms::owner_all,
                    fs::perm_options::add | fs::perm_options::nofollow, ec);
  }
  fs::remove_all(path_, ec);
}

std::string ScopedTempDir::str(const std::string& relative) const {
  fs::path p = relative.empty() ? path_ : path_ / fs::u8path(relative);
  p.make_preferred();
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Also catches a failed open, which makes the write fail too.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<std::vector<uint8_t>> contents(const fs::path& path) {
  std::error_code ec;
  // A link that leads nowhere passes this check, and readFile then throws.
  if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
  return readFile(path);
}

}  // namespace quillmere::test
