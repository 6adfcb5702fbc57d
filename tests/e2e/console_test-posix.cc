// The built program on a pseudo-terminal: "Press any key to close" waits for
// one key, not for Enter, and the terminal is as it was when the program
// ends, however it ends.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>

#include "cli_fixture.h"

namespace quillmere::clitest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The program run with no folder (the help text, then the wait) on a fresh
// pseudo-terminal, as its controlling terminal and all three standard
// streams. The test keeps the terminal's other end, and the terminal itself
// open, to read its settings after the program ended.
class OnTerminal {
 public:
  // typedAhead reaches the terminal before the program starts.
  explicit OnTerminal(const std::string& typedAhead = {}) {
    if (::openpty(&master_, &terminal_, nullptr, nullptr, nullptr) != 0) return;
    ::tcgetattr(terminal_, &before_);
    if (!typedAhead.empty()) type(typedAhead);
    const char* argv[] = {QUILLMERE_EXE, nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only calls that are safe between fork and exec. The signals as a
      // user's shell leaves them, whatever the test runner did, and no core
      // file from the SIGQUIT case.
      for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      struct rlimit noCore {};
      ::setrlimit(RLIMIT_CORE, &noCore);
      ::setsid();
      ::ioctl(terminal_, TIOCSCTTY, 0);
      for (int fd = 0; fd < 3; ++fd) ::dup2(terminal_, fd);
      ::close(master_);
      ::close(terminal_);
      ::execv(argv[0], const_cast<char**>(argv));
      ::_exit(127);
    }
  }
  ~OnTerminal() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (terminal_ >= 0) ::close(terminal_);
  }
  OnTerminal(const OnTerminal&) = delete;
  OnTerminal& operator=(const OnTerminal&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size()));
  }

  // Reads what the program shows until text appears; false at the deadline.
  bool waitForText(const std::string& text, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = Clock::now() + timeout;
    while (shown_.find(text) == std::string::npos) {
      if (Clock::now() >= deadline) return false;
      readFor(deadline - Clock::now());
    }
    return true;
  }

  // The program's wait status once it ended, or none at the deadline. What
  // it shows meanwhile is read, so that it never blocks on a full terminal.
  std::optional<int> waitForEnd(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        break;
      }
      if (Clock::now() >= deadline) break;
      readFor(std::min<Clock::duration>(deadline - Clock::now(), 10ms));
    }
    return status_;
  }

  // The terminal's local modes now and before the program started.
  tcflag_t localModes() const {
    struct termios now {};
    ::tcgetattr(terminal_, &now);
    return now.c_lflag;
  }
  tcflag_t localModesBefore() const { return before_.c_lflag; }

  // Keys typed and not read by anyone.
  int unreadInput() const {
    int n = -1;
    ::ioctl(terminal_, FIONREAD, &n);
    return n;
  }

  const std::string& shown() const { return shown_; }

 private:
  // What the program shows within the timeout, if anything.
  void readFor(Clock::duration timeout) {
    struct pollfd p {
      master_, POLLIN, 0
    };
    int ms = int(std::chrono::ceil<std::chrono::milliseconds>(timeout).count());
    if (::poll(&p, 1, ms) <= 0) return;
    char buf[4096];
    ssize_t got = ::read(master_, buf, sizeof buf);
    if (got > 0) shown_.append(buf, size_t(got));
  }

  int master_ = -1;
  int terminal_ = -1;
  pid_t pid_ = -1;
  struct termios before_ {};
  std::string shown_;
  std::optional<int> status_;
};

const std::string kPrompt = "Press any key to close";

TEST(ConsoleTest, OneKeyClosesAndTheTerminalIsRestored) {
  // Space, Escape, a letter, and an arrow key, which sends three bytes.
  for (const std::string& key :
       {std::string(" "), std::string("\x1b"), std::string("q"), std::string("\x1b[A")}) {
    SCOPED_TRACE(testing::PrintToString(key));
    OnTerminal run;
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitForText(kPrompt)) << run.shown();
    run.type(key);
    std::optional<int> status = run.waitForEnd(20s);
    ASSERT_TRUE(status) << "a key did not end the wait";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(run.localModes(), run.localModesBefore());
    // Nothing of the key is left for the shell to read.
    EXPECT_EQ(run.unreadInput(), 0);
  }
}

// A key typed while the program worked does not close the window unseen.
TEST(ConsoleTest, KeysTypedBeforeThePromptDoNotCount) {
  OnTerminal run("x");
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.waitForText(kPrompt)) << run.shown();
  EXPECT_FALSE(run.waitForEnd(500ms)) << "the key typed ahead ended the wait";
  run.type("y");
  std::optional<int> status = run.waitForEnd(20s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// The terminal is put back also when a signal ends the wait: Ctrl+C typed,
// a kill, the terminal closed.
TEST(ConsoleTest, ASignalDuringTheWaitRestoresTheTerminal) {
  struct Case {
    const char* what;
    int signal;
    bool typed;  // Ctrl+C on the terminal, else sent by kill()
  } cases[] = {
      {"Ctrl+C", SIGINT, true},
      {"SIGTERM", SIGTERM, false},
      {"SIGHUP", SIGHUP, false},
      {"SIGQUIT", SIGQUIT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OnTerminal run;
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitForText(kPrompt)) << run.shown();
    if (c.typed) {
      run.type("\x03");
    } else {
      ASSERT_EQ(::kill(run.pid(), c.signal), 0);
    }
    std::optional<int> status = run.waitForEnd(20s);
    ASSERT_TRUE(status) << "the signal did not end the program";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << *status;
    EXPECT_EQ(run.localModes(), run.localModesBefore());
  }
}

}  // namespace
}  // namespace quillmere::clitest
