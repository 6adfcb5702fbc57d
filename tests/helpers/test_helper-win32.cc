// A small program the Windows tests start as a second process:
//   hold PATH SHARE [write]
//                     opens PATH for reading, and with "write" for writing
//                     too, with the sharing given as letters (r read, w write,
//                     d delete; "-" for none), writes "holding" to standard
//                     error and keeps the file open until it is killed. File
//                     locks exist only among Windows programs, so a test needs
//                     a Windows process to hold one.
//   write PATH SOURCE PIECES APART_MS HOLD_MS
//                     saves SOURCE's bytes as PATH the way an editor may:
//                     through one handle that shares reading only, in PIECES
//                     pieces APART_MS apart, kept open HOLD_MS after the last
//                     write; logs "closed" once it has closed it.
//   echo ARG...       logs each argument of the wide command line on a line.
//   wait              waits for a key (a line of standard input, when it is
//                     no console), then logs "done".
//   owned             logs 1 when the console is the program's alone, else 0.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "log.h"
#include "platform/console.h"
#include "platform/text-win32.h"

namespace {

using quillmere::logLine;

int hold(const std::string& path, const std::string& share, bool write) {
  DWORD mode = 0;
  if (share.find('r') != std::string::npos) mode |= FILE_SHARE_READ;
  if (share.find('w') != std::string::npos) mode |= FILE_SHARE_WRITE;
  if (share.find('d') != std::string::npos) mode |= FILE_SHARE_DELETE;
  std::wstring wpath;
  quillmere::sys::win32::widenPath(path, &wpath);
  const DWORD access = write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  HANDLE h = CreateFileW(wpath.c_str(), access, mode, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    logLine("cannot hold " + path + ": " + quillmere::sys::win32::systemErrorText(GetLastError()));
    return 1;
  }
  logLine("holding");
  Sleep(INFINITE);
  return 0;
}

int write(const std::string& path, const std::string& source, int pieces, int apartMs, int holdMs) {
  std::wstring wpath, wsource;
  quillmere::sys::win32::widenPath(path, &wpath);
  quillmere::sys::win32::widenPath(source, &wsource);
  HANDLE in = CreateFileW(wsource.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                          nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    logLine("cannot read " + source);
    return 1;
  }
  std::string bytes(GetFileSize(in, nullptr), '\0');
  DWORD got = 0;
  ReadFile(in, bytes.data(), DWORD(bytes.size()), &got, nullptr);
  CloseHandle(in);
  HANDLE h = CreateFileW(wpath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    logLine("cannot write " + path + ": " + quillmere::sys::win32::systemErrorText(GetLastError()));
    return 1;
  }
  const size_t piece = (bytes.size() + size_t(pieces) - 1) / size_t(pieces);
  for (size_t at = 0; at < bytes.size(); at += piece) {
    if (at > 0) Sleep(DWORD(apartMs));
    DWORD put = 0;
    WriteFile(h, bytes.data() + at, DWORD(std::min(piece, bytes.size() - at)), &put, nullptr);
  }
  Sleep(DWORD(holdMs));
  CloseHandle(h);
  logLine("closed");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = quillmere::sys::commandLine(argc, argv);
  std::string mode = args.size() > 1 ? args[1] : "";
  if (mode == "hold" && (args.size() == 4 || (args.size() == 5 && args[4] == "write"))) {
    return hold(args[2], args[3], args.size() == 5);
  }
  if (mode == "write" && args.size() == 7) {
    return write(args[2], args[3], std::stoi(args[4]), std::stoi(args[5]), std::stoi(args[6]));
  }
  if (mode == "echo") {
    for (size_t i = 2; i < args.size(); ++i) logLine(args[i]);
    return 0;
  }
  if (mode == "wait") {
    quillmere::sys::promptForKey({});
    logLine("done");
    return 0;
  }
  if (mode == "owned") {
    logLine(quillmere::sys::consoleOwnedAlone() ? "1" : "0");
    return 0;
  }
  logLine(
      "usage: test_helper hold PATH SHARE [write] | write PATH SOURCE PIECES APART_MS HOLD_MS | "
      "echo ARG... | wait | owned");
  return 2;
}
