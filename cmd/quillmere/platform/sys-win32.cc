// The file services, console and process facilities on the wide-character
// Win32 API. Paths and texts arrive and leave as UTF-8; they are converted to
// UTF-16 only here, right before each call.
#include "platform/sys-win32.h"

#include <shellapi.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <utility>

#include "platform/sys.h"

namespace quillmere::sys {

namespace win32 {

namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// \\?\ and \??\ (which the system takes verbatim), \\.\ (devices), and
// the same with forward slashes, which the system reads like \\.\.
bool isDevicePath(std::wstring_view p) {
  if (p.size() < 4) return false;
  if (p[0] == L'\\' && p[1] == L'?' && p[2] == L'?' && p[3] == L'\\') return true;
  return isSeparator(p[0]) && isSeparator(p[1]) && (p[2] == L'?' || p[2] == L'.') &&
         isSeparator(p[3]);
}

// A path that names the same entry whatever the current folder: a drive
// letter with a separator after it, or a UNC path. "C:name" and "\\name" are
// relative to the drive's current folder and to the current drive.
bool isFullyQualified(std::wstring_view p) {
  if (p.size() >= 2 && isSeparator(p[0])) return isSeparator(p[1]);
  return p.size() >= 3 && p[1] == L':' && isSeparator(p[2]) &&
         ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z'));
}

// The absolute, normalised form of path, from the system.
DWORD fullPathOf(const std::wstring& path, std::wstring* full) {
  // The first call gives the size with the terminating NUL; the second the
  // length without it, or a larger size when the current folder changed
  // in between.
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  while (size != 0) {
    full->resize(size);
    DWORD n = GetFullPathNameW(path.c_str(), size, full->data(), nullptr);
    if (n != 0 && n < size) {
      full->resize(n);
      return 0;
    }
    size = n;
  }
  DWORD code = GetLastError();
  return code != 0 ? code : DWORD(ERROR_INVALID_NAME);
}

}  // namespace

std::wstring extendedLengthPath(std::wstring_view fullPath) {
  if (isDevicePath(fullPath)) return std::wstring(fullPath);
  if (fullPath.size() >= 2 && isSeparator(fullPath[0]) && isSeparator(fullPath[1])) {
    return L"\\\\?\\UNC\\" + std::wstring(fullPath.substr(2));
  }
  if (isFullyQualified(fullPath)) return L"\\\\?\\" + std::wstring(fullPath);
  return std::wstring(fullPath);
}

uint32_t widenPath(const std::string& path, std::wstring* out) {
  out->clear();
  if (path.find('\0') != std::string::npos) return ERROR_INVALID_NAME;
  if (path.empty()) return 0;
  if (path.size() > size_t(INT32_MAX)) return ERROR_FILENAME_EXCED_RANGE;
  int n =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), int(path.size()), nullptr, 0);
  if (n <= 0) return ERROR_NO_UNICODE_TRANSLATION;
  out->resize(size_t(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), int(path.size()), out->data(), n);

  if (isDevicePath(*out)) return 0;
  // Normalising never lengthens an absolute path: a short one is done.
  if (out->size() < kLongPathLength && isFullyQualified(*out)) return 0;
  // What counts is the length of the path the system works with: absolute,
  // with the current folder in front of a relative path.
  std::wstring full;
  if (DWORD code = fullPathOf(*out, &full)) {
    out->clear();
    return code;
  }
  if (full.size() >= kLongPathLength) {
    *out = extendedLengthPath(full);
  } else if (out->size() >= kLongPathLength) {
    // Long only as given ("..", repeated separators): the form the system
    // would make of it.
    *out = std::move(full);
  }
  return 0;
}

uint32_t kindOfAttributes(uint32_t attributes, uint32_t reparseTag) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // Only a name surrogate (a symbolic link, a junction or mount point, ...)
    // stands for another entry: it is a link and nothing else, as lstat
    // reports a link to a folder. Other reparse points (OneDrive's cloud
    // placeholders, deduplicated or WOF-compressed files, ...) are the file or
    // folder itself, served by a filter driver. What cannot be identified is
    // taken for a link, so that it is never followed.
    if (reparseTag == 0 || IsReparseTagNameSurrogate(reparseTag)) return kSymlink;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return kDir;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return kDevice;
  return 0;
}

std::string toUtf8(std::wstring_view text) {
  if (text.empty() || text.size() > size_t(INT32_MAX)) return {};
  int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string systemErrorText(uint32_t code) {
  // US English first; where that language's texts are not installed, the
  // system's default language (0 lets FormatMessage choose).
  for (DWORD lang : {DWORD(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), DWORD(0)}) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, lang, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring text;
    if (n != 0 && buf != nullptr) text.assign(buf, n);
    if (buf != nullptr) LocalFree(buf);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
    if (!text.empty()) return toUtf8(text);
  }
  return "winapi error #" + std::to_string(code);
}

}  // namespace win32

namespace {

using win32::kindOfAttributes;
using win32::systemErrorText;
using win32::toUtf8;
using win32::widenPath;

std::atomic<FaultHook> faultHook{nullptr};

Error injectedFault(Op op, const std::string& path) {
  FaultHook hook = faultHook.load(std::memory_order_acquire);
  return hook != nullptr ? hook(op, path) : Error();
}

Error sysError(const char* op, const std::string& path, DWORD code) {
  return Error::plain(std::string(op) + " " + path + ": " + systemErrorText(code));
}

bool isNotFound(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_NETPATH;
}

HANDLE toHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

FileVersion versionFromInfo(const BY_HANDLE_FILE_INFORMATION& info) {
  FileVersion v;
  v.volume = info.dwVolumeSerialNumber;
  v.index = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  v.size = uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  v.modified = int64_t(uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32 |
                       info.ftLastWriteTime.dwLowDateTime);
  return v;
}

// Both reads and writes of a file opened by us may go on in other programs
// (a paint program keeping its file open), but nobody may delete or rename the
// file under us: no FILE_SHARE_DELETE.
constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Virus scanners, the search indexer and thumbnailers open a freshly written
// file for a moment. A rename or delete that meets such a hold fails with one
// of these codes; waiting a little lets it through. Access denied is among
// them because a scanner's open can also show as a pending delete or a
// refused rename.
bool isTransientHold(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
         code == ERROR_ACCESS_DENIED;
}

// Pauses of 10, 20, 40, ... ms, about one second in all: longer than such
// holds last, short enough that a real lock is reported soon.
constexpr int kHoldWaitMs = 1000;

// Calls attempt (0 or a system error code) until it succeeds, fails for
// another reason, or the hold outlasts the wait. Returns the last result.
template <typename Attempt>
DWORD waitOutHold(Attempt attempt) {
  DWORD code = attempt();
  int pause = 10;
  int waited = 0;
  while (code != 0 && isTransientHold(code) && waited < kHoldWaitMs) {
    int ms = std::min(pause, kHoldWaitMs - waited);
    Sleep(DWORD(ms));
    waited += ms;
    pause *= 2;
    code = attempt();
  }
  return code;
}

// The reparse tag of the entry at path itself, or 0 when it cannot be read.
// OPEN_REPARSE_POINT opens the entry, not what a link names, and fetches
// nothing of a cloud placeholder; BACKUP_SEMANTICS lets folders be opened.
// Asking for attributes only does not conflict with anyone's sharing.
DWORD reparseTagAt(const std::wstring& path) {
  HANDLE h = CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FILE_ATTRIBUTE_TAG_INFO info{};
  BOOL ok = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info);
  CloseHandle(h);
  // The tag means something only while the entry is still a reparse point.
  if (!ok || (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return 0;
  return info.ReparseTag;
}

// The kind of the entry at path, whose attributes were just read.
uint32_t kindAt(const std::wstring& path, DWORD attrs) {
  return kindOfAttributes(attrs, (attrs & FILE_ATTRIBUTE_REPARSE_POINT) ? reparseTagAt(path) : 0);
}

// Clears the read-only mark of a plain file (not a folder, not a link, whose
// attributes would be those of the link). True when a mark was cleared.
bool clearReadOnlyMark(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_READONLY) == 0 ||
      (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 || (kindAt(path, attrs) & kSymlink) != 0) {
    return false;
  }
  attrs &= ~DWORD(FILE_ATTRIBUTE_READONLY);
  return SetFileAttributesW(path.c_str(), attrs != 0 ? attrs : FILE_ATTRIBUTE_NORMAL) != 0;
}

// Deletes a plain file or a file link (the link itself), clearing a
// read-only mark first and waiting out a transient hold.
DWORD deleteFileName(const std::wstring& path) {
  clearReadOnlyMark(path);
  return waitOutHold([&]() -> DWORD { return DeleteFileW(path.c_str()) ? 0 : GetLastError(); });
}

PathStatus failedStatus(const char* op, const std::string& path, DWORD code) {
  PathStatus st;
  st.err = sysError(op, path, code);
  st.notFound = isNotFound(code);
  return st;
}

PathStatus readStatus(const char* op, const std::string& path, bool followLinks) {
  PathStatus st;
  if (Error err = injectedFault(followLinks ? Op::Stat : Op::Lstat, path)) {
    st.err = std::move(err);
    return st;
  }
  std::wstring wpath;
  if (DWORD code = widenPath(path, &wpath)) return failedStatus(op, path, code);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wpath.c_str(), GetFileExInfoStandard, &data)) {
    return failedStatus(op, path, GetLastError());
  }
  st.kind = kindAt(wpath, data.dwFileAttributes);
  if (!followLinks || (st.kind & kSymlink) == 0) return st;
  // A link: opening it without FILE_FLAG_OPEN_REPARSE_POINT resolves it, and
  // the handle then describes the target. Asking for attributes only does not
  // conflict with anyone's sharing. BACKUP_SEMANTICS lets folders be opened.
  HANDLE h = CreateFileW(wpath.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failedStatus(op, path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  BOOL ok = GetFileInformationByHandle(h, &info);
  DWORD code = ok ? 0 : GetLastError();
  CloseHandle(h);
  if (!ok) return failedStatus(op, path, code);
  // The target's own reparse point, if any, is no link: it was not followed.
  st.kind = kindOfAttributes(info.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_REPARSE_POINT), 0);
  return st;
}

}  // namespace

PathStatus statPath(const std::string& path) { return readStatus("stat", path, true); }

PathStatus lstatPath(const std::string& path) { return readStatus("lstat", path, false); }

Error listDir(const std::string& path, std::vector<DirEntry>* entries) {
  entries->clear();
  if (Error err = injectedFault(Op::ListDir, path)) return err;
  // An empty path would become "\*", the root of the current drive.
  if (path.empty()) return sysError("open", path, ERROR_PATH_NOT_FOUND);
  std::wstring wpath;
  if (DWORD code = widenPath(path, &wpath)) return sysError("open", path, code);
  // The pattern is a path of its own: it may be long where the folder's path
  // is not.
  std::string patternPath = path;
  char last = patternPath.back();
  if (last != '\\' && last != '/' && last != ':') patternPath += '\\';
  patternPath += '*';
  std::wstring pattern;
  if (DWORD code = widenPath(patternPath, &pattern)) return sysError("open", path, code);

  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                              nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // A folder with no entries at all (a drive's root has no "." or "..")
    // answers "file not found"; that is an empty listing, not a failure.
    if (code == ERROR_FILE_NOT_FOUND) {
      DWORD attrs = GetFileAttributesW(wpath.c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
    }
    return sysError("open", path, code);
  }
  do {
    const wchar_t* name = data.cFileName;
    if (std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0) continue;
    // dwReserved0 holds the reparse tag when the entry is a reparse point.
    entries->push_back(
        DirEntry{toUtf8(name), kindOfAttributes(data.dwFileAttributes, data.dwReserved0)});
    // A failure in the middle of the listing (not only the end of it) ends
    // the listing with what was read so far.
  } while (FindNextFileW(h, &data));
  FindClose(h);
  return {};
}

File::File(File&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, kNoHandle)),
      version_(other.version_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (isOpen()) CloseHandle(toHandle(handle_));
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, kNoHandle);
    version_ = other.version_;
  }
  return *this;
}

File::~File() {
  if (isOpen()) CloseHandle(toHandle(handle_));
}

Result<size_t> File::read(uint8_t* buf, size_t n) {
  if (Error err = injectedFault(Op::Read, path_)) return err;
  if (!isOpen()) return sysError("read", path_, ERROR_INVALID_HANDLE);
  // ReadFile takes a 32-bit count; a shorter read is allowed by the contract.
  DWORD want = DWORD(std::min<size_t>(n, size_t(1) << 30));
  DWORD got = 0;
  if (!ReadFile(toHandle(handle_), buf, want, &got, nullptr)) {
    DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return size_t(0);
    return sysError("read", path_, code);
  }
  return size_t(got);
}

Error File::write(const uint8_t* data, size_t n) {
  if (Error err = injectedFault(Op::Write, path_)) return err;
  if (!isOpen()) return sysError("write", path_, ERROR_INVALID_HANDLE);
  while (n > 0) {
    DWORD chunk = DWORD(std::min<size_t>(n, size_t(1) << 30));
    DWORD written = 0;
    if (!WriteFile(toHandle(handle_), data, chunk, &written, nullptr)) {
      return sysError("write", path_, GetLastError());
    }
    // A disk file never takes less than asked without an error; guard
    // against a loop that makes no progress all the same.
    if (written == 0) return sysError("write", path_, ERROR_WRITE_FAULT);
    data += written;
    n -= written;
  }
  return {};
}

Error File::sync() {
  if (Error err = injectedFault(Op::Sync, path_)) return err;
  if (!isOpen()) return sysError("sync", path_, ERROR_INVALID_HANDLE);
  if (!FlushFileBuffers(toHandle(handle_))) return sysError("sync", path_, GetLastError());
  return {};
}

Error File::close() {
  if (Error err = injectedFault(Op::Close, path_)) return err;
  if (!isOpen()) return sysError("close", path_, ERROR_INVALID_HANDLE);
  HANDLE h = toHandle(std::exchange(handle_, kNoHandle));
  if (!CloseHandle(h)) return sysError("close", path_, GetLastError());
  return {};
}

Result<FileVersion> versionOf(const std::string& path) {
  if (Error err = injectedFault(Op::Version, path)) return err;
  std::wstring wpath;
  if (DWORD code = widenPath(path, &wpath)) return sysError("stat", path, code);
  // Attributes only: such a handle meets nobody's sharing, and lets others
  // go on reading, writing, renaming and deleting the file.
  HANDLE h = CreateFileW(wpath.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return sysError("stat", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  BOOL ok = GetFileInformationByHandle(h, &info);
  DWORD code = ok ? 0 : GetLastError();
  CloseHandle(h);
  if (!ok) return sysError("stat", path, code);
  return versionFromInfo(info);
}

Result<File> openRead(const std::string& path) {
  if (Error err = injectedFault(Op::OpenRead, path)) return err;
  std::wstring wpath;
  if (DWORD code = widenPath(path, &wpath)) return sysError("open", path, code);
  HANDLE h = CreateFileW(wpath.c_str(), GENERIC_READ, kShareReadWrite, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return sysError("open", path, GetLastError());
  // A name can also open a pipe, a console or a device; only a file on a
  // disk is read.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return Error::plain("open " + path + ": " + std::string(kNotRegularFile));
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    DWORD code = GetLastError();
    CloseHandle(h);
    return sysError("open", path, code);
  }
  return File(path, reinterpret_cast<intptr_t>(h), versionFromInfo(info));
}

Result<File> createReplacing(const std::string& path) {
  if (Error err = injectedFault(Op::Create, path)) return err;
  std::wstring wpath;
  if (DWORD code = widenPath(path, &wpath)) return sysError("open", path, code);

  // Remove whatever lies under the name as itself: a file (even read-only,
  // even a cloud placeholder), or a link or junction as the link, so that
  // nothing is ever written through a link into a file elsewhere.
  DWORD attrs = GetFileAttributesW(wpath.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    if (!isNotFound(code)) return sysError("open", path, code);
  } else if (kindAt(wpath, attrs) & kSymlink) {
    DWORD code = 0;
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
      if (!RemoveDirectoryW(wpath.c_str())) code = GetLastError();
    } else {
      code =
          waitOutHold([&]() -> DWORD { return DeleteFileW(wpath.c_str()) ? 0 : GetLastError(); });
    }
    if (code != 0) return sysError("open", path, code);
  } else if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    if (DWORD code = deleteFileName(wpath)) return sysError("open", path, code);
  }
  // A folder under the name is left alone; CREATE_NEW refuses it below.

  // CREATE_NEW: if something appeared under the name meanwhile, fail rather
  // than open it; OPEN_REPARSE_POINT: never through a link.
  HANDLE h = CreateFileW(wpath.c_str(), GENERIC_READ | GENERIC_WRITE, kShareReadWrite, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return sysError("open", path, GetLastError());
  return File(path, reinterpret_cast<intptr_t>(h));
}

namespace {

// A rename's error: "rename FROM TO: text".
Error renameError(const std::string& from, const std::string& to, DWORD code) {
  return Error::plain("rename " + from + " " + to + ": " + systemErrorText(code));
}

// Both paths of a rename for the wide API: 0, or the code of the first that
// cannot be used.
DWORD widenRenamePaths(const std::string& from, const std::string& to, std::wstring* wfrom,
                       std::wstring* wto) {
  if (DWORD code = widenPath(from, wfrom)) return code;
  return widenPath(to, wto);
}

}  // namespace

Error renameReplace(const std::string& from, const std::string& to) {
  if (Error err = injectedFault(Op::Rename, from)) return err;
  std::wstring wfrom, wto;
  if (DWORD code = widenRenamePaths(from, to, &wfrom, &wto)) return renameError(from, to, code);
  DWORD code = waitOutHold([&]() -> DWORD {
    if (MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
    DWORD err = GetLastError();
    // Windows refuses to replace a read-only file. The target is one of our
    // own temporary names, there to be replaced; drop its mark and go on.
    if (err == ERROR_ACCESS_DENIED && clearReadOnlyMark(wto)) {
      if (MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
      err = GetLastError();
    }
    return err;
  });
  if (code != 0) return renameError(from, to, code);
  return {};
}

Error renameNoReplace(const std::string& from, const std::string& to, bool* targetTaken) {
  *targetTaken = false;
  if (Error err = injectedFault(Op::Rename, from)) return err;
  std::wstring wfrom, wto;
  if (DWORD code = widenRenamePaths(from, to, &wfrom, &wto)) return renameError(from, to, code);
  // Without MOVEFILE_REPLACE_EXISTING the system checks and moves in one
  // step. WRITE_THROUGH: the move is on the disk when the call returns.
  DWORD code = waitOutHold([&]() -> DWORD {
    return MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : GetLastError();
  });
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
    *targetTaken = true;
    return {};
  }
  if (code != 0) return renameError(from, to, code);
  return {};
}

Error syncFolder(const std::string& path) { return injectedFault(Op::SyncFolder, path); }

Error removeFile(const std::string& path) {
  if (Error err = injectedFault(Op::Remove, path)) return err;
  std::wstring wpath;
  if (DWORD code = widenPath(path, &wpath)) return sysError("remove", path, code);
  if (DWORD code = deleteFileName(wpath)) return sysError("remove", path, code);
  return {};
}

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

void sleepMs(int ms) { Sleep(DWORD(std::max(ms, 0))); }

int processorCount() {
  DWORD_PTR processMask = 0, systemMask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) && processMask != 0) {
    return std::popcount(uint64_t(processMask));
  }
  // Both masks are 0 for a process whose threads span several processor
  // groups (the default from Windows 11 on machines of more than 64):
  // such a process may use every active processor.
  DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return active > 0 ? int(active) : 1;
}

// Blocks of more than about 512 KiB get pages of their own from the heap,
// which go back to the system when they are freed: nothing is held.
void releaseFreeMemory() {}

std::vector<std::string> commandLine(int argc, char** argv) {
  std::vector<std::string> args;
  // The wide command line: argv holds the arguments in the ANSI code page,
  // where a Japanese folder name would already be lost.
  int n = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wargv != nullptr) {
    for (int i = 0; i < n; ++i) args.push_back(toUtf8(wargv[i]));
    LocalFree(wargv);
    return args;
  }
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

Result<FolderLock> FolderLock::take(const std::string& path) {
  // A named mutex stands for the lock: it exists while a handle to it is
  // open, and the system closes the handles of a process that ends. Its name
  // comes from the folder's full path, folded to upper case as the file
  // system compares names, so that "Game", "game\\" and "C:\\x\\Game" name
  // one lock.
  std::wstring wpath;
  if (DWORD code = widenPath(path, &wpath)) return sysError("open", path, code);
  DWORD n = GetFullPathNameW(wpath.c_str(), 0, nullptr, nullptr);
  if (n == 0) return sysError("open", path, GetLastError());
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(wpath.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return sysError("open", path, GetLastError());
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
  if (mutex == nullptr) return sysError("open", path, GetLastError());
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

bool consoleOwnedAlone() {
  // With standard error redirected nobody reads the window; started from a
  // terminal, the console lists the shell too.
  DWORD mode = 0;
  if (!GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) return false;
  DWORD ids[2];
  return GetConsoleProcessList(ids, 2) == 1;
}

void setFaultHook(FaultHook hook) { faultHook.store(hook, std::memory_order_release); }

}  // namespace quillmere::sys
