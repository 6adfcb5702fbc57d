// A small program the Windows tests start as a second process:
//   hold PATH SHARE [write]
//                     opens PATH for reading, and with "write" for writing
//                     too, with the sharing given as letters (r read, w write,
//                     d delete; "-" for none), writes "holding" to standard
//                     error and keeps the file open until it is killed. File
//                     locks exist only among Windows programs, so a test needs
//                     a Windows process to hold one.
//   echo ARG...       logs each argument of the wide command line on a line.
//   wait              waits for a key (a line of standard input, when it is
//                     no console), then logs "done".
//   owned             logs 1 when the console is the program's alone, else 0.
#include <windows.h>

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

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = quillmere::sys::commandLine(argc, argv);
  std::string mode = args.size() > 1 ? args[1] : "";
  if (mode == "hold" && (args.size() == 4 || (args.size() == 5 && args[4] == "write"))) {
    return hold(args[2], args[3], args.size() == 5);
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
  logLine("usage: test_helper hold PATH SHARE [write] | echo ARG... | wait | owned");
  return 2;
}
