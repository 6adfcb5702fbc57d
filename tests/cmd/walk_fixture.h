// The walker tests' fixture: a temporary tree and a record of a walk.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "temp_dir.h"
#include "walk.h"

namespace quillmere::walktest {

namespace fs = std::filesystem;
using test::ScopedTempDir;

// Records what a walk visits, as paths relative to the temporary folder.
class WalkTest : public ::testing::Test {
 protected:
  std::string path(const std::string& relative = {}) const { return dir_.str(relative); }
  void makeFile(const std::string& relative) { test::writeFile(dir_.path() / relative, {}); }
  void makeDir(const std::string& relative) { fs::create_directories(dir_.path() / relative); }

  Error walkRecording(const std::string& root) {
    visited_.clear();
    return walk(root, [&](const std::string& p, uint32_t kind) -> Error {
      visited_.emplace_back(p, kind);
      return {};
    });
  }

  // The names that sys::listDir gives for a folder, in its order.
  std::vector<std::string> listing(const std::string& relative) {
    std::vector<sys::DirEntry> entries;
    EXPECT_FALSE(sys::listDir(path(relative), &entries));
    std::vector<std::string> names;
    for (auto& e : entries) names.push_back(e.name);
    return names;
  }

  ScopedTempDir dir_;
  std::vector<std::pair<std::string, uint32_t>> visited_;
};

}  // namespace quillmere::walktest
