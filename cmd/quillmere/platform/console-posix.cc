// The console on POSIX: standard error as a plain descriptor, one key from a
// terminal or a line from a pipe or file; no window is the program's own.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include "platform/console.h"

namespace quillmere::sys {

void writeStderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t put = ::write(STDERR_FILENO, text.data(), text.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    text.remove_prefix(static_cast<size_t>(put));
  }
}

namespace {

// The signals that end the program from the keyboard or from outside while
// a key is awaited.
constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// The terminal's settings from before the wait, for the signal handler.
struct termios savedTerminal;

// Runs once (SA_RESETHAND): a shell left without echo would look broken, so
// the terminal is put back before the signal ends the program as it would
// have.
extern "C" void restoreTerminalAndRaise(int signal) {
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
  ::raise(signal);
}

// The handlers in place for as long as the terminal is changed. A signal
// that was ignored (nohup, a background job) stays ignored.
class SignalsRestoringTerminal {
 public:
  SignalsRestoringTerminal() {
    struct sigaction action {};
    action.sa_handler = restoreTerminalAndRaise;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      installed_[i] = ::sigaction(kEndingSignals[i], nullptr, &previous_[i]) == 0 &&
                      previous_[i].sa_handler != SIG_IGN &&
                      ::sigaction(kEndingSignals[i], &action, nullptr) == 0;
    }
  }
  ~SignalsRestoringTerminal() {
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      if (installed_[i]) ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
  }
  SignalsRestoringTerminal(const SignalsRestoringTerminal&) = delete;
  SignalsRestoringTerminal& operator=(const SignalsRestoringTerminal&) = delete;

 private:
  struct sigaction previous_[std::size(kEndingSignals)]{};
  bool installed_[std::size(kEndingSignals)] = {};
};

// One byte from the terminal: non-canonical, so that any key counts without
// Enter, and without echo. Returns false, having changed nothing, when
// standard input is no terminal.
bool waitForKeyOnTerminal(std::string_view prompt) {
  if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return false;
  struct termios oneKey = savedTerminal;
  oneKey.c_lflag &= ~tcflag_t(ICANON | ECHO);
  oneKey.c_cc[VMIN] = 1;
  oneKey.c_cc[VTIME] = 0;
  SignalsRestoringTerminal signals;
  // TCSAFLUSH drops the keys typed before the prompt showed; tcflush also
  // those the terminal has taken in but not yet passed on to be read.
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &oneKey) != 0) return false;
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  writeStderr(prompt);
  char key;
  while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  // Flushed again: the rest of a key that sends several bytes (an arrow
  // key) must not reach the shell.
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  return true;
}

void waitForLine() {
  constexpr size_t kMaxLine = 64 * 1024;
  char buf[4096];
  size_t total = 0;
  while (total < kMaxLine) {
    ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;  // end of input, or a failed read
    if (std::memchr(buf, '\n', static_cast<size_t>(got)) != nullptr) return;
    total += static_cast<size_t>(got);
  }
}

}  // namespace

void promptForKey(std::string_view prompt) {
  if (waitForKeyOnTerminal(prompt)) return;
  writeStderr(prompt);
  waitForLine();
}

const std::string_view kHelpArgument = {};

std::vector<std::string> commandLine(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool consoleOwnedAlone() { return false; }

}  // namespace quillmere::sys
