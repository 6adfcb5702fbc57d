// Runs the built program on temporary project folders. Expected texts are
// built with this system's separator and error texts, so that the same cases
// hold wherever the program runs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "png_builder.h"
#include "process.h"
#include "program_lines.h"
#include "temp_dir.h"

namespace quillmere::clitest {

namespace fs = std::filesystem;
using test::Bytes;
using test::ProcessResult;
// The program's lines (program_lines.h).
using test::changedFileFailedLine;
using test::converted;
using test::convertedLine;
using test::folderBackLine;
using test::folderGoneLine;
using test::folderNewLine;
using test::folderNotDurableLine;
using test::folderNowWatchedLine;
using test::folderRefusedLine;
using test::kConvertedPrefix;
using test::kHelpText;
using test::kNoFilesConverted;
using test::kNoFilesConvertedLine;
using test::kSkippingPrefix;
using test::kWaitingLine;
using test::kWatcherErrorPrefix;
using test::restored;
using test::restoredLine;
using test::retriesLine;
using test::skipped;
using test::skippingLine;
using test::unableToFixLine;
using test::usageFor;
using test::watchedFolderLine;
using test::watcherErrorLine;

// A true-colour image with the given number of colours (up to 65536), so
// that it converts (at most 256) or is refused (more).
inline Bytes pngWithColours(int colours) {
  uint32_t w = 16, h = uint32_t((colours + 15) / 16);
  Bytes rgba;
  for (uint32_t i = 0; i < w * h; ++i) {
    uint32_t c = i < uint32_t(colours) ? i : 0;
    rgba.insert(rgba.end(), {uint8_t(c), uint8_t(c >> 8), 200, 255});
  }
  return test::makeRgbaPng(w, h, rgba);
}

inline Bytes palettedPng() {
  Bytes palette(3 * 17, 40), indices(8 * 8, 1);
  return test::makeIndexedPng(8, 8, palette, {}, indices);
}

inline const Bytes kNotPng{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};

class CliTest : public ::testing::Test {
 protected:
  // The project folder, with RPG_RT.exe in it.
  void SetUp() override { file("RPG_RT.exe", {}); }

  // The program's run; its standard output must stay empty.
  ProcessResult run(const std::vector<std::string>& args, const std::string& stdinText = {}) {
    ProcessResult r = test::runProcess(QUILLMERE_EXE, args, stdinText);
    EXPECT_EQ(r.stdoutText, "");
    return r;
  }

  // The project path, or a path below it, with this system's separators.
  std::string path(const std::string& relative = {}) const { return dir_.str(relative); }

  void file(const std::string& relative, const Bytes& bytes) {
    fs::path p = dir_.path() / fs::u8path(relative);
    fs::create_directories(p.parent_path());
    test::writeFile(p, bytes);
  }
  void folder(const std::string& relative) {
    fs::create_directories(dir_.path() / fs::u8path(relative));
  }
  Bytes contents(const std::string& relative) const {
    return test::readFile(dir_.path() / fs::u8path(relative));
  }
  bool isPaletted(const std::string& relative) const {
    Bytes b = contents(relative);
    return b.size() > 25 && b[25] == 3;  // the IHDR colour type
  }

  test::ScopedTempDir dir_;
};

// The program path shown by "Usage of %s:" is argv[0] as the system hands it
// over, which need not be the path the test started.
inline std::string programShown(const std::string& stderrText) {
  const std::string prefix = "Usage of ";
  size_t start = stderrText.find(prefix);
  if (start == std::string::npos) return {};
  start += prefix.size();
  size_t end = stderrText.find(":\n", start);
  return end == std::string::npos ? std::string() : stderrText.substr(start, end - start);
}

}  // namespace quillmere::clitest
