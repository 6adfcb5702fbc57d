/*
 * Starts Unix programs and learns what they did by polling for a file system entry; UnixFolderLink
 * runs ln, then rm, this way.
 */
#include "unix_programs-win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

namespace quillmere::test {

namespace fs = std::filesystem;

// The line is taken by value because CreateProcessW may write to the command line's buffer.
bool startUnix(const fs::path& folder, std::wstring line) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.wstring().c_str(), &si, &pi)) {
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

void waitForEntry(const fs::path& path, bool present) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Loops while the entry's presence differs from the wanted one, so one test serves both waits.
  while ((GetFileAttributesW(path.wstring().c_str()) != INVALID_FILE_ATTRIBUTES) != present) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << path << (present ? " did not appear" : " did not go");
      return;
    }
    Sleep(5);
  }
}

UnixFolderLink::UnixFolderLink(const fs::path& folder, const std::string& target)
    : folder_(folder) {
  fs::create_directory(folder / fs::u8path(target));
  // A relative target resolves beside the link; made_ tells only that ln started, not that it
  // succeeded.
  made_ = startUnix(folder, L"/bin/ln -s \"" + fs::u8path(target).wstring() + L"\" link");
  if (made_) waitForEntry(folder / "link", true);
}

UnixFolderLink::~UnixFolderLink() {
  if (made_ && startUnix(folder_, L"/bin/rm link")) waitForEntry(folder_ / "link", false);
}

}  // namespace quillmere::test
