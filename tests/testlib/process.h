// Runs the built program from a test: arguments and environment in, exit
// status and standard error out, or a running child whose standard error is
// read line by line with a deadline. process-posix.cc and process-win32.cc
// implement it.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quillmere::test {

struct ProcessResult {
  int exitStatus = -1;  // the status passed to exit; -1 when killed
  std::string stdoutText;
  std::string stderrText;
};

// Runs exe with args (UTF-8; the program path is exe itself, as argv[0]),
// standard input fed from stdinText and then closed, extra environment
// variables set, and waits for it to end.
ProcessResult runProcess(const std::string& exe, const std::vector<std::string>& args,
                         const std::string& stdinText = {},
                         const std::map<std::string, std::string>& env = {});

// A program left running while the test acts on the disk.
class ChildProcess {
 public:
  ChildProcess(const std::string& exe, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {});
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of standard error without its line end; false when the
  // deadline passes or the child's standard error ends first.
  bool readLine(std::string* line, std::chrono::milliseconds timeout);
  // Waits for the child to end on its own and returns its exit status, or -1
  // when the timeout passes first (the child is then killed).
  int wait(std::chrono::milliseconds timeout);
  void kill();
  // The system's id of the child, to read its state (memory, say) from the
  // outside.
  long pid() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmere::test
