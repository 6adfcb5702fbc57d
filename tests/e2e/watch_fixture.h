// Runs the built program without -fix on a temporary project and follows its
// standard error line by line while the test acts on the asset folders.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"
#include "process.h"

namespace quillmere::clitest {

class WatchTest : public CliTest {
 protected:
  // Starts the program (the fault-injecting build when faults are given) and
  // waits until it watches: the initial pass's lines, then the list of
  // folders, made below projectDir_ first.
  void start(const std::vector<std::string>& folders, const std::vector<std::string>& options = {},
             const std::string& faults = {},
             const std::vector<std::string>& passLines = {kNoFilesConvertedLine}) {
    launch(folders, options, faults);
    for (const std::string& l : passLines) ASSERT_EQ(nextLine(), l);
    expectWaiting(folders);
  }

  // Starts the program as start() does, and leaves its lines to the test.
  void launch(const std::vector<std::string>& folders, const std::vector<std::string>& options = {},
              const std::string& faults = {}) {
    child_.reset();
    for (const std::string& f : folders) folder(projectDir_.empty() ? f : projectDir_ + "/" + f);
    std::vector<std::string> args = options;
    args.push_back(!project_.empty() ? project_ : path(projectDir_));
    std::map<std::string, std::string> env;
    if (!faults.empty()) env["QUILLMERE_FAULTS"] = faults;
    child_ = std::make_unique<test::ChildProcess>(
        faults.empty() ? QUILLMERE_EXE : QUILLMERE_FAULTY_EXE, args, env);
  }

  // The lines that say the watch begins.
  void expectWaiting(const std::vector<std::string>& folders) {
    ASSERT_EQ(nextLine(), kWaitingLine);
    for (const std::string& f : folders) ASSERT_EQ(nextLine(), watchedFolderLine(f));
  }

  // The program's next line, or a text saying that none came in time.
  std::string nextLine(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::string line;
    if (!child_->readLine(&line, timeout)) return "<no line within the deadline>";
    return line;
  }

  // Saves the way many paint programs do: the image goes to a temporary name
  // beside the target, which is then renamed onto it. On Windows a file that
  // another program has open cannot be replaced, not even while the program
  // only reads its attributes: the rename is tried again, as a paint program
  // would, for a while.
  void saveByRename(const std::string& relative, const Bytes& bytes) {
    file(relative + ".tmp~", bytes);
    const fs::path from = dir_.path() / fs::u8path(relative + ".tmp~");
    const fs::path to = dir_.path() / fs::u8path(relative);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::error_code err;
    while (fs::rename(from, to, err), err && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (err) throw fs::filesystem_error("cannot save", from, to, err);
  }

  // One written change for an existing file, its bytes left alone but its
  // last-write time new, as a save of the same bytes would leave it. Linux
  // reports a new last-write time alone as IN_MODIFY, which is not watched:
  // there a permission bit follows, which Windows does not have.
  void touch(const std::string& relative) {
    const fs::path p = dir_.path() / fs::u8path(relative);
    fs::last_write_time(p, fs::file_time_type::clock::now());
#ifndef _WIN32
    fs::permissions(p, fs::perms::owner_exec, fs::perm_options::add);
#endif
  }

  // A written change for an existing file that leaves its bytes, size and
  // last-write time alone: an attribute set and cleared.
  void changeAttributes(const std::string& relative) {
    const fs::path p = dir_.path() / fs::u8path(relative);
    fs::permissions(p, fs::perms::owner_write, fs::perm_options::remove);
    fs::permissions(p, fs::perms::owner_write, fs::perm_options::add);
  }

  // The program's lines up to and including the first for which last holds,
  // or all that come before the deadline.
  template <typename Last>
  std::vector<std::string> linesUntil(
      Last last, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    while (std::chrono::steady_clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (!child_->readLine(&line, std::max(left, std::chrono::milliseconds(1)))) break;
      lines.push_back(line);
      if (last(line)) break;
    }
    return lines;
  }

  // The lines of a burst: the "Converted" lines by path, the lines equal to
  // error, and any other.
  struct LineCount {
    std::map<std::string, int> converted;
    int errors = 0;
    std::vector<std::string> other;
  };
  // Reads lines until `files` paths are converted and error was seen, or the
  // deadline passes.
  LineCount countLines(size_t files, const std::string& error) {
    LineCount count;
    linesUntil([&](const std::string& line) {
      if (line == error) {
        ++count.errors;
      } else if (line.rfind(kConvertedPrefix, 0) == 0) {
        ++count.converted[line.substr(kConvertedPrefix.size())];
      } else {
        count.other.push_back(line);
      }
      return count.converted.size() >= files && count.errors > 0;
    });
    return count;
  }

  // Saves a good image and expects its line next: whatever the test did
  // before it yielded no line of its own.
  void expectNothingBefore(const std::string& relative) {
    saveByRename(relative, pngWithColours(5));
    EXPECT_EQ(nextLine(), convertedLine(path(relative)));
  }

  // Ends the program at the end of each test.
  void TearDown() override { child_.reset(); }

  // The project folder below the temporary folder ("" for the temporary
  // folder itself, which SetUp prepares), and the project as the command line
  // names it ("" for path(projectDir_)).
  std::string projectDir_;
  std::string project_;
  std::unique_ptr<test::ChildProcess> child_;
};

}  // namespace quillmere::clitest
