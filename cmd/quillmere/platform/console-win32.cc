// The console on the wide-character Win32 API: standard error and input
// through the console's wide calls, or as bytes when redirected; the wide
// command line; whether the console window is the program's own.
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "platform/console.h"
#include "platform/text-win32.h"

namespace quillmere::sys {

void writeStderr(std::string_view text) {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    // A console shows UTF-16 through its wide API whatever its code page;
    // UTF-8 bytes written to it would come out as mojibake.
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    if (n <= 0) return;
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), n);
    size_t pos = 0;
    while (pos < wide.size()) {
      // Older consoles take at most 64 KiB a call; never split a surrogate pair.
      size_t chunk = std::min<size_t>(wide.size() - pos, 8192);
      if (pos + chunk < wide.size() && IS_HIGH_SURROGATE(wide[pos + chunk - 1])) --chunk;
      DWORD written = 0;
      if (!WriteConsoleW(h, wide.data() + pos, DWORD(chunk), &written, nullptr) || written == 0) {
        return;
      }
      pos += written;
    }
    return;
  }
  // A pipe or a file: the UTF-8 bytes exactly, bypassing the C runtime so
  // that its text mode never turns "\n" into "\r\n".
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    DWORD written = 0;
    DWORD chunk = DWORD(std::min<size_t>(left, size_t(1) << 30));
    if (!WriteFile(h, data, chunk, &written, nullptr) || written == 0) return;
    data += written;
    left -= written;
  }
}

void waitForLine() {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  // A line longer than this counts as a failed read and ends the wait.
  constexpr size_t kMaxLine = 64 * 1024;
  size_t total = 0;
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    // In line mode the console hands over nothing before Enter is pressed.
    wchar_t buf[1024];
    for (;;) {
      DWORD got = 0;
      if (!ReadConsoleW(h, buf, DWORD(std::size(buf)), &got, nullptr) || got == 0) return;
      if (std::wmemchr(buf, L'\n', got) != nullptr || std::wmemchr(buf, L'\r', got) != nullptr) {
        return;
      }
      total += got;
      if (total > kMaxLine) return;
    }
  }
  char buf[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, DWORD(sizeof buf), &got, nullptr) || got == 0) return;
    if (std::memchr(buf, '\n', got) != nullptr) return;
    total += got;
    if (total > kMaxLine) return;
  }
}

const std::string_view kHelpArgument = "/?";

std::vector<std::string> commandLine(int argc, char** argv) {
  std::vector<std::string> args;
  // The wide command line: argv holds the arguments in the ANSI code page,
  // where a Japanese folder name would already be lost.
  int n = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wargv != nullptr) {
    for (int i = 0; i < n; ++i) args.push_back(win32::toUtf8(wargv[i]));
    LocalFree(wargv);
    return args;
  }
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

bool consoleOwnedAlone() {
  // With standard error redirected nobody reads the window; started from a
  // terminal, the console lists the shell too.
  DWORD mode = 0;
  if (!GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) return false;
  DWORD ids[2];
  return GetConsoleProcessList(ids, 2) == 1;
}

}  // namespace quillmere::sys
