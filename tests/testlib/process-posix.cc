/*
 * Starts programs with posix_spawn, their standard streams on pipes or /dev/null, and collects
 * their output and exit status. runProcess does this in one call: a poll loop feeds the input and
 * drains both outputs until they end, then the child is waited for. ChildProcess leaves the child
 * running; readLine and wait both pull its standard error into one shared buffer, and wait and
 * kill both collect its exit status through the same helper. No thread reads in the background, so
 * a long pause between those calls can leave the child blocked on a full pipe.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "process.h"

extern char** environ;

namespace quillmere::test {

namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe makePipe() {
  int fds[2];
  // Close-on-exec keeps the parent's ends out of the children: one holding a spare write end would
  // keep the reader from seeing the end. The dup2 actions in spawn give the child copies without
  // the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return {fds[0], fds[1]};
}

// The -1 marks the stream as ended for the loops below and makes a second close harmless.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The test's environment with the extra variables set over it.
std::vector<std::string> environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    // Leaves out the names that extra sets, so that none of them stands twice in the block.
    if (extra.count(name) == 0) out.push_back(entry);
  }
  for (const auto& [name, value] : extra) out.push_back(name + "=" + value);
  return out;
}

// The result points into the strings, which must outlive it and stay unchanged; the null marks the
// end of the array.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts exe with the three standard streams on the given descriptors.
pid_t spawn(const std::string& exe, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, int in, int out, int err) {
  std::vector<std::string> argvStrings{exe};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings = environment(env);
  std::vector<char*> argv = pointers(argvStrings);
  std::vector<char*> envp = pointers(envStrings);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  // The test ignores SIGPIPE; the child must get the default back, as it
  // would from a shell.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  pid_t pid;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number, so the message is made from rc and not from errno.
  if (rc != 0) throw std::runtime_error("cannot start " + exe + ": " + std::strerror(rc));
  return pid;
}

int exitStatusOf(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1; }

void ignoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace

ProcessResult runProcess(const std::string& exe, const std::vector<std::string>& args,
                         const std::string& stdinText,
                         const std::map<std::string, std::string>& env) {
  ignoreSigpipe();  // the child may stop reading its input at any time
  Pipe in = makePipe(), out = makePipe(), err = makePipe();
  pid_t pid = spawn(exe, args, env, in.read, out.write, err.write);
  closeFd(in.read);
  closeFd(out.write);
  closeFd(err.write);
  ::fcntl(in.write, F_SETFL, O_NONBLOCK);

  ProcessResult result;
  size_t written = 0;
  if (stdinText.empty()) closeFd(in.write);
  // Unwritten input alone does not keep the loop going: once both outputs have ended, the rest of
  // it is dropped.
  while (out.read >= 0 || err.read >= 0) {
    pollfd fds[3];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    // Ended streams are left out, so the indexes shift: with standard output closed, standard
    // error gets 0 and input 1.
    if (out.read >= 0) fds[outIdx = n++] = {out.read, POLLIN, 0};
    if (err.read >= 0) fds[errIdx = n++] = {err.read, POLLIN, 0};
    if (in.write >= 0) fds[inIdx = n++] = {in.write, POLLOUT, 0};
    if (::poll(fds, nfds_t(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [](int idx, pollfd* fds, int& fd, std::string& text) {
      // Any event leads to a read, not just POLLIN: a hang-up can come alone, and the read then
      // returns 0 and closes the descriptor.
      if (idx < 0 || fds[idx].revents == 0) return;
      char buf[65536];
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0) {
        text.append(buf, size_t(got));
      } else if (got == 0 || errno != EINTR) {
        closeFd(fd);
      }
    };
    drain(outIdx, fds, out.read, result.stdoutText);
    drain(errIdx, fds, err.read, result.stderrText);
    if (inIdx >= 0 && fds[inIdx].revents != 0) {
      ssize_t put = ::write(in.write, stdinText.data() + written, stdinText.size() - written);
      if (put > 0) written += size_t(put);
      // A child that no longer reads gives EPIPE, which ends the feeding but not the run. EAGAIN
      // means a full pipe, tried again after the next poll.
      if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == stdinText.size()) {
        closeFd(in.write);
      }
    }
  }
  closeFd(in.write);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitStatus = exitStatusOf(status);
  return result;
}

struct ChildProcess::Impl {
  pid_t pid = -1;
  int stderrFd = -1;
  std::string buffered;
  // True until reap has collected the child; after that the system may give its pid to another
  // process.
  bool running = true;
  int exitStatus = -1;

  // Reads what standard error has, waiting up to timeout for it; false once
  // it has ended.
  bool fill(std::chrono::milliseconds timeout) {
    if (stderrFd < 0) return false;
    pollfd fd{stderrFd, POLLIN, 0};
    int ready = ::poll(&fd, 1, int(timeout.count()));
    // A timeout or an interrupted poll is not the end of the stream; the callers check their own
    // deadlines and call again.
    if (ready <= 0) return true;
    char buf[4096];
    ssize_t got = ::read(stderrFd, buf, sizeof buf);
    if (got > 0) {
      buffered.append(buf, size_t(got));
    } else if (got == 0 || errno != EINTR) {
      closeFd(stderrFd);
    }
    return stderrFd >= 0;
  }

  // With WNOHANG it returns false at once while the child runs, with 0 it blocks. A child already
  // collected is not waited for again.
  bool reap(int flags) {
    if (!running) return true;
    int status = 0;
    pid_t r = ::waitpid(pid, &status, flags);
    if (r != pid) return false;
    running = false;
    exitStatus = exitStatusOf(status);
    return true;
  }
};

ChildProcess::ChildProcess(const std::string& exe, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env)
    : impl_(std::make_unique<Impl>()) {
  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  Pipe err = makePipe();
  impl_->pid = spawn(exe, args, env, devNull, devNull, err.write);
  ::close(devNull);
  // While the parent held this write end, standard error would never appear to end.
  closeFd(err.write);
  impl_->stderrFd = err.read;
}

ChildProcess::~ChildProcess() {
  kill();
  closeFd(impl_->stderrFd);
}

bool ChildProcess::readLine(std::string* line, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // Looks in the buffer first, so a line already read is returned even with a timeout of zero.
    size_t end = impl_->buffered.find('\n');
    if (end != std::string::npos) {
      *line = impl_->buffered.substr(0, end);
      impl_->buffered.erase(0, end + 1);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Less than a whole millisecond counts as passed. A partial line stays buffered for the next
    // call.
    if (left.count() <= 0) return false;
    if (!impl_->fill(left)) {
      // Standard error has ended: a last line without its line end counts.
      if (impl_->buffered.empty()) return false;
      *line = std::move(impl_->buffered);
      impl_->buffered.clear();
      return true;
    }
  }
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  // The child is checked before the deadline, so one that has already ended gives its own status
  // even with a timeout of zero.
  while (!impl_->reap(WNOHANG)) {
    if (Clock::now() >= deadline) {
      kill();
      return -1;
    }
    // Keep reading standard error so that a chatty child never blocks on a
    // full pipe.
    if (!impl_->fill(std::chrono::milliseconds(5))) {
      // fill returns at once when standard error has ended; without the sleep the loop would spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return impl_->exitStatus;
}

long ChildProcess::pid() const { return long(impl_->pid); }

void ChildProcess::kill() {
  if (!impl_->running) return;
  ::kill(impl_->pid, SIGKILL);
  impl_->reap(0);
  // The child may have ended by itself just before the signal; its status is replaced by -1 all
  // the same.
  impl_->exitStatus = -1;
}

}  // namespace quillmere::test
