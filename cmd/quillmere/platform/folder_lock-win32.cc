// The project lock on Windows: named mutexes, which live while a handle is
// open and go with the process holding it. One is named by the folder's
// volume serial number and file ID, which another drive letter, \\?\, an 8.3
// name, a link or another case all share; one by its full path, as older
// quillmeres name theirs, the only one where the folder cannot be opened.
#include <windows.h>

#include <array>
#include <cstring>

#include "platform/folder_lock.h"
#include "platform/text-win32.h"

namespace quillmere::sys {

namespace {

using win32::systemError;
using win32::widenPath;

void appendHex(std::wstring* out, uint64_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    *out += L"0123456789abcdef"[(value >> shift) & 0xF];
  }
}

// The identity of the folder the path leads to, links followed; none if untold.
std::wstring folderIdentity(const std::wstring& wpath) {
  HANDLE h = CreateFileW(wpath.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  uint32_t serial = 0;
  std::array<uint8_t, 16> id{};  // little-endian, as FILE_ID_128 holds it
  FILE_ID_INFO idInfo;
  BY_HANDLE_FILE_INFORMATION info;
  bool known = true;
  if (GetFileInformationByHandleEx(h, FileIdInfo, &idInfo, sizeof idInfo)) {
    // The low 32 bits of the serial alone, all that the older call gives, so
    // that both calls name one folder alike where its ID fits in 64 bits.
    serial = uint32_t(idInfo.VolumeSerialNumber);
    std::memcpy(id.data(), idInfo.FileId.Identifier, id.size());
  } else if (GetFileInformationByHandle(h, &info)) {
    serial = info.dwVolumeSerialNumber;
    uint64_t index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    for (size_t i = 0; i < 8; ++i) id[i] = uint8_t(index >> (8 * i));
  } else {
    known = false;
  }
  CloseHandle(h);
  // An ID of 0 is what some network file systems give for every file.
  if (!known || id == std::array<uint8_t, 16>{}) return {};
  std::wstring text;
  appendHex(&text, serial, 8);
  text += L'-';
  for (size_t i = id.size(); i-- > 0;) appendHex(&text, id[i], 2);
  return text;
}

// The name older quillmeres give the lock of a folder: its full path, folded
// to upper case as the file system compares names, so that "Game", "game\\"
// and "C:\\x\\Game" name one lock. Empty where the path has no full form.
std::wstring pathName(const std::wstring& wpath) {
  DWORD n = GetFullPathNameW(wpath.c_str(), 0, nullptr, nullptr);
  if (n == 0) return {};
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(wpath.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return {};
  full.resize(n);
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  // The invariant locale's upper case is the closest to the file system's.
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
  appendHex(&name, hash, 16);
  return name;
}

// One mutex tried: its handle, another holder's (busy), or the error code.
struct Hold {
  HANDLE handle = nullptr;
  bool busy = false;
  DWORD code = 0;

  static Hold taken(HANDLE handle) { return {handle, false, 0}; }
  static Hold refused() { return {nullptr, true, 0}; }
  static Hold failed(DWORD code) { return {nullptr, false, code}; }
};

Hold createMutex(const std::wstring& name) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  DWORD code = GetLastError();
  if (mutex != nullptr && code != ERROR_ALREADY_EXISTS) return Hold::taken(mutex);
  if (mutex != nullptr) CloseHandle(mutex);
  // Refused access, the mutex exists too: another user's quillmere in this
  // session made it.
  if (mutex != nullptr || code == ERROR_ACCESS_DENIED) return Hold::refused();
  return Hold::failed(code);
}

}  // namespace

Result<FolderLock> FolderLock::take(const std::string& path) {
  std::wstring wpath;
  if (DWORD code = widenPath(path, &wpath)) return systemError("open", path, code);
  FolderLock lock;  // closes what it holds on every return but the last
  std::wstring identity = folderIdentity(wpath);
  if (!identity.empty()) {
    Hold byIdentity = createMutex(L"Local\\quillmere-folder-" + identity);
    if (byIdentity.busy) return FolderLock();
    if (byIdentity.handle) lock.holds_[0] = reinterpret_cast<intptr_t>(byIdentity.handle);
  }
  std::wstring name = pathName(wpath);
  if (name.empty()) {
    if (lock.held()) return lock;
    return systemError("open", path, GetLastError());
  }
  Hold byPath = createMutex(name);
  if (byPath.busy) return FolderLock();
  if (byPath.handle) lock.holds_[1] = reinterpret_cast<intptr_t>(byPath.handle);
  if (!lock.held()) return systemError("open", path, byPath.code);
  return lock;
}

void FolderLock::release(intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

}  // namespace quillmere::sys
