// The project lock on Windows: a named mutex for the folder's full path.
#include <windows.h>

#include <utility>

#include "platform/folder_lock.h"
#include "platform/text-win32.h"

namespace quillmere::sys {

namespace {

using win32::systemError;
using win32::widenPath;

HANDLE toHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

Result<FolderLock> FolderLock::take(const std::string& path) {
  // A named mutex stands for the lock: it exists while a handle to it is
  // open, and the system closes the handles of a process that ends. Its name
  // comes from the folder's full path, folded to upper case as the file
  // system compares names, so that "Game", "game\\" and "C:\\x\\Game" name
  // one lock.
  std::wstring wpath;
  if (DWORD code = widenPath(path, &wpath)) return systemError("open", path, code);
  DWORD n = GetFullPathNameW(wpath.c_str(), 0, nullptr, nullptr);
  if (n == 0) return systemError("open", path, GetLastError());
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(wpath.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return systemError("open", path, GetLastError());
  full.resize(n);
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  // Upper case by the invariant locale, close to the file system's own
  // folding of names.
  if (!full.empty()) {
    std::wstring folded(full.size(), L'\0');
    int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full.data(), int(full.size()),
                          folded.data(), int(folded.size()), nullptr, nullptr, 0);
    if (n > 0) full.assign(folded.data(), size_t(n));
  }
  // A name may hold no backslash and is limited in length: a 64-bit FNV-1a
  // hash of the folded path stands for it.
  uint64_t hash = 14695981039346656037ull;
  for (wchar_t c : full) hash = (hash ^ uint16_t(c)) * 1099511628211ull;
  std::wstring name = L"Local\\quillmere-project-";
  for (int shift = 60; shift >= 0; shift -= 4) name += L"0123456789abcdef"[(hash >> shift) & 0xF];
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return systemError("open", path, GetLastError());
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return FolderLock();
  }
  return FolderLock(reinterpret_cast<intptr_t>(mutex));
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (held()) CloseHandle(toHandle(handle_));
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (held()) CloseHandle(toHandle(handle_));
}

}  // namespace quillmere::sys
