// Runs a program from a test on Windows: CreateProcessW with a command line
// quoted so that CommandLineToArgvW (and the C runtime) give back exactly the
// arguments passed, pipes for the standard streams, threads that drain them.
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cwctype>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "process.h"

namespace quillmere::test {

namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
  return out;
}

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + " failed, error " + std::to_string(GetLastError()));
}

// One argument as the parsing rules of CommandLineToArgvW read it back:
// quotes around it when it is empty or holds blanks or quotes; a quote is
// escaped by a backslash, and backslashes are doubled where they come before
// a quote (the closing one included).
void appendQuoted(std::wstring* line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    *line += arg;
    return;
  }
  *line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line->append(backslashes, L'\\');
    backslashes = 0;
    *line += c;
  }
  line->append(backslashes * 2, L'\\');
  *line += L'"';
}

std::wstring buildCommandLine(const std::string& exe, const std::vector<std::string>& args) {
  // The program's name follows simpler rules (no escapes): quote it whole.
  std::wstring line = L"\"" + widen(exe) + L"\"";
  for (const std::string& arg : args) {
    line += L' ';
    appendQuoted(&line, widen(arg));
  }
  return line;
}

// The parent's environment with the extra variables set, as the sorted,
// doubly terminated block CreateProcessW takes.
std::wstring buildEnvironment(const std::map<std::string, std::string>& extra) {
  auto upper = [](std::wstring s) {
    for (wchar_t& c : s) c = wchar_t(std::towupper(c));
    return s;
  };
  std::map<std::wstring, std::wstring> vars;  // upper-cased name -> "Name=value"
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; p != nullptr && *p != L'\0'; p += wcslen(p) + 1) {
    std::wstring entry(p);
    // Entries such as "=C:=C:\dir" begin with '='; their name runs to the second one.
    size_t eq = entry.find(L'=', 1);
    vars[upper(entry.substr(0, eq))] = entry;
  }
  if (block != nullptr) FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : extra) vars[upper(widen(name))] = widen(name + "=" + value);
  std::wstring out;
  for (const auto& [key, entry] : vars) {
    out += entry;
    out += L'\0';
  }
  out += L'\0';
  return out;
}

// Only one child is being started at a time, so that the inheritable ends of
// one child's pipes never leak into another child started meanwhile (which
// would keep a pipe open after its own child has ended).
std::mutex startMutex;

struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

Pipe makePipe() {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, FALSE};
  Pipe p;
  if (!CreatePipe(&p.read, &p.write, &sa, 0)) fail("CreatePipe");
  return p;
}

HANDLE inheritable(HANDLE h) {
  HANDLE dup = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    fail("DuplicateHandle");
  }
  return dup;
}

// Starts the child with the three given handles as its standard streams;
// they are inherited, and closed here once the child has its copies.
HANDLE startChild(const std::string& exe, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, HANDLE in, HANDLE out,
                  HANDLE err) {
  std::lock_guard<std::mutex> lock(startMutex);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inheritable(in);
  si.hStdOutput = inheritable(out);
  si.hStdError = inheritable(err);
  std::wstring line = buildCommandLine(exe, args);
  std::wstring block = buildEnvironment(env);
  std::wstring app = widen(exe);
  PROCESS_INFORMATION pi{};
  BOOL ok = FALSE;
  DWORD code = 0;
  // Under a heavily loaded Wine the start of a process now and then fails with
  // ERROR_INTERNAL_ERROR and succeeds when tried again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    ok = CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &si, &pi);
    code = GetLastError();
    if (ok || code != ERROR_INTERNAL_ERROR) break;
    Sleep(50 * (attempt + 1));
  }
  CloseHandle(si.hStdInput);
  CloseHandle(si.hStdOutput);
  CloseHandle(si.hStdError);
  if (!ok) {
    SetLastError(code);
    fail("CreateProcessW " + exe);
  }
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

HANDLE openNul(DWORD access) {
  HANDLE h = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         0, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail("CreateFileW NUL");
  return h;
}

// Reads a pipe to its end.
std::string drain(HANDLE h) {
  std::string text;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
  return text;
}

int exitCodeOf(HANDLE process) {
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return -1;
  return int(code);
}

// The status a killed child ends with; reported as -1.
constexpr UINT kKilledStatus = 0xDEAD;

}  // namespace

ProcessResult runProcess(const std::string& exe, const std::vector<std::string>& args,
                         const std::string& stdinText,
                         const std::map<std::string, std::string>& env) {
  Pipe in = makePipe();
  Pipe out = makePipe();
  Pipe err = makePipe();
  HANDLE process = startChild(exe, args, env, in.read, out.write, err.write);
  CloseHandle(in.read);
  CloseHandle(out.write);
  CloseHandle(err.write);

  // Feed and drain on threads of their own: a child that fills one pipe
  // while we block on another would otherwise never end.
  std::thread feeder([h = in.write, &stdinText] {
    const char* p = stdinText.data();
    size_t left = stdinText.size();
    DWORD written = 0;
    while (left > 0 && WriteFile(h, p, DWORD(std::min<size_t>(left, 65536)), &written, nullptr)) {
      p += written;
      left -= written;
    }
    CloseHandle(h);  // the child sees the end of its input
  });
  ProcessResult result;
  std::thread outReader([&] { result.stdoutText = drain(out.read); });
  result.stderrText = drain(err.read);
  outReader.join();
  feeder.join();
  CloseHandle(out.read);
  CloseHandle(err.read);
  WaitForSingleObject(process, INFINITE);
  result.exitStatus = exitCodeOf(process);
  CloseHandle(process);
  return result;
}

struct ChildProcess::Impl {
  HANDLE process = nullptr;
  HANDLE stderrRead = nullptr;
  std::thread reader;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> lines;
  bool ended = false;  // standard error reached its end
  bool killed = false;

  void readLines() {
    std::string partial;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(stderrRead, buf, sizeof buf, &got, nullptr) && got > 0) {
      std::lock_guard<std::mutex> lock(mutex);
      partial.append(buf, got);
      for (size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
        lines.push_back(partial.substr(0, nl));
        partial.erase(0, nl + 1);
      }
      changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (!partial.empty()) lines.push_back(partial);
    ended = true;
    changed.notify_all();
  }
};

ChildProcess::ChildProcess(const std::string& exe, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env)
    : impl_(std::make_unique<Impl>()) {
  HANDLE in = openNul(GENERIC_READ);
  HANDLE out = openNul(GENERIC_WRITE);
  Pipe err = makePipe();
  impl_->process = startChild(exe, args, env, in, out, err.write);
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err.write);
  impl_->stderrRead = err.read;
  impl_->reader = std::thread([impl = impl_.get()] { impl->readLines(); });
}

ChildProcess::~ChildProcess() {
  kill();
  // The child is gone, so its end of the pipe is closed and the reader ends.
  if (impl_->reader.joinable()) impl_->reader.join();
  CloseHandle(impl_->stderrRead);
  CloseHandle(impl_->process);
}

long ChildProcess::pid() const { return long(GetProcessId(impl_->process)); }

bool ChildProcess::readLine(std::string* line, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  if (!impl_->changed.wait_for(lock, timeout,
                               [&] { return !impl_->lines.empty() || impl_->ended; })) {
    return false;
  }
  if (impl_->lines.empty()) return false;
  *line = std::move(impl_->lines.front());
  impl_->lines.pop_front();
  return true;
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
  DWORD ms = DWORD(std::clamp<int64_t>(timeout.count(), 0, INFINITE - 1));
  if (WaitForSingleObject(impl_->process, ms) != WAIT_OBJECT_0) {
    kill();
    return -1;
  }
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->killed ? -1 : exitCodeOf(impl_->process);
}

void ChildProcess::kill() {
  if (WaitForSingleObject(impl_->process, 0) == WAIT_OBJECT_0) return;
  // Fails when the child has just ended by itself: then it was not killed.
  bool terminated = TerminateProcess(impl_->process, kKilledStatus);
  WaitForSingleObject(impl_->process, INFINITE);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (terminated) impl_->killed = true;
}

}  // namespace quillmere::test
