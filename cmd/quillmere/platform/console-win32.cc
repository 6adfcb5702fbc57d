// The console on Windows: standard error through its wide calls, or as bytes
// when redirected; a key from its input records, or a line from a pipe or file.
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <algorithm>
#include <cstring>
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

namespace {

// Keys that are held with others or switch a mode: alone they close nothing,
// so that Alt+Tab to another window leaves this one open.
bool isModifierKey(WORD virtualKey) {
  switch (virtualKey) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

// Reads the console's input records until a key goes down. In line mode a
// console hands ReadConsoleW nothing before Enter; ReadConsoleInputW sees
// every key.
void waitForKeyDown(HANDLE console) {
  INPUT_RECORD records[16];
  for (;;) {
    DWORD got = 0;
    if (!ReadConsoleInputW(console, records, DWORD(std::size(records)), &got) || got == 0) return;
    for (DWORD i = 0; i < got; ++i) {
      const INPUT_RECORD& r = records[i];
      if (r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown &&
          !isModifierKey(r.Event.KeyEvent.wVirtualKeyCode)) {
        return;
      }
    }
  }
}

// A pipe or a file: a line, the end of input, or a failed read.
void waitForLine(HANDLE h) {
  // A line longer than this counts as a failed read and ends the wait.
  constexpr size_t kMaxLine = 64 * 1024;
  size_t total = 0;
  char buf[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, DWORD(sizeof buf), &got, nullptr) || got == 0) return;
    if (std::memchr(buf, '\n', got) != nullptr) return;
    total += got;
    if (total > kMaxLine) return;
  }
}

}  // namespace

void promptForKey(std::string_view prompt) {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
    // Keys pressed while the program worked do not close the window before
    // its last lines can be read.
    FlushConsoleInputBuffer(h);
    writeStderr(prompt);
    waitForKeyDown(h);
    return;
  }
  writeStderr(prompt);
  if (h != nullptr && h != INVALID_HANDLE_VALUE) waitForLine(h);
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
