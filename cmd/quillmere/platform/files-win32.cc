// The file services on the wide Win32 API. Paths arrive and leave as UTF-8,
// converted to UTF-16 only right before each call.
#include "platform/files-win32.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <utility>

#include "platform/fault.h"
#include "platform/file_ends.h"
#include "platform/files.h"
#include "platform/text-win32.h"

namespace quillmere::sys {

namespace win32 {

uint32_t kindOfAttributes(uint32_t attributes, uint32_t reparseTag) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // Only a name surrogate (a symbolic link, a junction or mount point, ...)
    // stands for another entry: it is a link and nothing else, as lstat
    // reports a link to a folder. Other reparse points (OneDrive's cloud
    // placeholders, deduplicated or WOF-compressed files, ...) are the file or
    // folder itself, served by a filter driver. What cannot be identified is
    // taken for a link, so that it is never followed.
    if (reparseTag == 0 || IsReparseTagNameSurrogate(reparseTag)) return EntryKind::Symlink;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Dir;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::Device;
  return 0;
}

}  // namespace win32

namespace {

using win32::kindOfAttributes;
using win32::systemError;
using win32::systemErrorText;
using win32::toUtf8;
using win32::widenPath;

bool isNotFound(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_NETPATH;
}

HANDLE toHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// The digest of the ends of the file open for reading as h; 0 when they
// cannot be read. Reads at offsets and puts the file pointer back where it
// was, so that a reader of h goes on where it stood.
uint64_t endsOf(HANDLE h, uint64_t size) {
  LARGE_INTEGER zero{}, at{};
  if (!SetFilePointerEx(h, zero, &at, FILE_CURRENT)) return 0;
  uint8_t head[kEndBytes], tail[kEndBytes];
  const auto readAt = [&](uint8_t* buf, uint64_t offset, uint64_t n) -> DWORD {
    if (n == 0) return 0;
    OVERLAPPED where{};
    where.Offset = DWORD(offset);
    where.OffsetHigh = DWORD(offset >> 32);
    DWORD got = 0;
    return ReadFile(h, buf, DWORD(n), &got, &where) ? got : 0;
  };
  const uint64_t tailAt = tailOffset(size);
  const DWORD headLen = readAt(head, 0, std::min<uint64_t>(size, kEndBytes));
  const DWORD tailLen = readAt(tail, tailAt, size - tailAt);
  SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
  return digestOfEnds(head, headLen, tail, tailLen);
}

// The version of the file open as h. Where the file system keeps no change
// time (FAT and exFAT report 0), the ends are read: from h when it may read
// (canRead), else from a handle of their own on wpath, which shares
// everything. A failure is "OP PATH: text".
Result<FileVersion> versionOfHandle(HANDLE h, bool canRead, const char* op, const std::string& path,
                                    const std::wstring* wpath) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return systemError(op, path, GetLastError());
  FileVersion v;
  v.identity.volume = info.dwVolumeSerialNumber;
  v.identity.index = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  v.size = uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  v.modified = int64_t(uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32 |
                       info.ftLastWriteTime.dwLowDateTime);
  FILE_BASIC_INFO basic{};
  if (!injectedFault(Op::ChangeTime, path) &&
      GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
    v.changed = basic.ChangeTime.QuadPart;
  }
  if (v.changed != 0 || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return v;
  if (canRead) {
    v.ends = endsOf(h, v.size);
  } else if (wpath != nullptr) {
    HANDLE r = CreateFileW(wpath->c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (r != INVALID_HANDLE_VALUE) {
      // The ends are of the file whose version this is, or none.
      BY_HANDLE_FILE_INFORMATION same;
      if (GetFileInformationByHandle(r, &same) &&
          same.dwVolumeSerialNumber == info.dwVolumeSerialNumber &&
          same.nFileIndexHigh == info.nFileIndexHigh && same.nFileIndexLow == info.nFileIndexLow) {
        v.ends = endsOf(r, v.size);
      }
      CloseHandle(r);
    }
  }
  return v;
}

// Both reads and writes of a file opened by us may go on in other programs
// (a paint program keeping its file open), but nobody may delete or rename the
// file under us: no FILE_SHARE_DELETE.
constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Virus scanners, the search indexer and thumbnailers open a fresh file for a
// moment. A rename or delete that meets such a hold fails with one of these
// codes (access denied too: a scanner's open can show as a pending delete or
// a refused rename); waiting a little lets it through.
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
      (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 || (kindAt(path, attrs) & EntryKind::Symlink) != 0) {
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
  st.err = systemError(op, path, code);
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
  if (!followLinks || (st.kind & EntryKind::Symlink) == 0) return st;
  // A link: opened without FILE_FLAG_OPEN_REPARSE_POINT, the handle describes
  // the target (attributes only and BACKUP_SEMANTICS, as in reparseTagAt).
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

Result<std::string> absolutePath(const std::string& path) {
  std::wstring wpath, full;
  DWORD code = widenPath(path, &wpath);
  if (code == 0) code = win32::fullPathOf(wpath, &full);
  if (code != 0) return systemError("GetFullPathNameW", path, code);
  return toUtf8(full);
}

Error listDir(const std::string& path, std::vector<DirEntry>* entries) {
  entries->clear();
  if (Error err = injectedFault(Op::ListDir, path)) return err;
  // An empty path would become "\*", the root of the current drive.
  if (path.empty()) return systemError("open", path, ERROR_PATH_NOT_FOUND);
  std::wstring wpath;
  if (DWORD code = widenPath(path, &wpath)) return systemError("open", path, code);
  // The pattern is a path of its own: it may be long where the folder's path
  // is not.
  std::string patternPath = path;
  char last = patternPath.back();
  if (last != '\\' && last != '/' && last != ':') patternPath += '\\';
  patternPath += '*';
  std::wstring pattern;
  if (DWORD code = widenPath(patternPath, &pattern)) return systemError("open", path, code);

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
    return systemError("open", path, code);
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
  if (!isOpen()) return systemError("read", path_, ERROR_INVALID_HANDLE);
  // ReadFile takes a 32-bit count; a shorter read is allowed by the contract.
  DWORD want = DWORD(std::min<size_t>(n, size_t(1) << 30));
  DWORD got = 0;
  if (!ReadFile(toHandle(handle_), buf, want, &got, nullptr)) {
    DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return size_t(0);
    return systemError("read", path_, code);
  }
  return size_t(got);
}

Error File::write(const uint8_t* data, size_t n) {
  if (Error err = injectedFault(Op::Write, path_)) return err;
  if (!isOpen()) return systemError("write", path_, ERROR_INVALID_HANDLE);
  while (n > 0) {
    DWORD chunk = DWORD(std::min<size_t>(n, size_t(1) << 30));
    DWORD written = 0;
    if (!WriteFile(toHandle(handle_), data, chunk, &written, nullptr)) {
      return systemError("write", path_, GetLastError());
    }
    // A disk file never takes less than asked without an error; guard
    // against a loop that makes no progress all the same.
    if (written == 0) return systemError("write", path_, ERROR_WRITE_FAULT);
    data += written;
    n -= written;
  }
  return {};
}

Error File::sync() {
  if (Error err = injectedFault(Op::Sync, path_)) return err;
  if (!isOpen()) return systemError("sync", path_, ERROR_INVALID_HANDLE);
  if (!FlushFileBuffers(toHandle(handle_))) return systemError("sync", path_, GetLastError());
  return {};
}

Result<FileVersion> File::currentVersion() const {
  if (Error err = injectedFault(Op::Version, path_)) return err;
  if (!isOpen()) return systemError("stat", path_, ERROR_INVALID_HANDLE);
  return versionOfHandle(toHandle(handle_), true, "stat", path_, nullptr);
}

Error File::setProtection(const FileProtection& protection) {
  if (Error err = injectedFault(Op::Protect, path_)) return err;
  if (!isOpen()) return systemError("attrib", path_, ERROR_INVALID_HANDLE);
  // Zero times leave the file's times as they are; attributes of zero
  // would too, so a file without marks is given NORMAL, which clears them.
  FILE_BASIC_INFO info{};
  info.FileAttributes = protection.attributes != 0 ? protection.attributes : FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(toHandle(handle_), FileBasicInfo, &info, sizeof info)) {
    return systemError("attrib", path_, GetLastError());
  }
  return {};
}

Error File::close() {
  if (Error err = injectedFault(Op::Close, path_)) return err;
  if (!isOpen()) return systemError("close", path_, ERROR_INVALID_HANDLE);
  HANDLE h = toHandle(std::exchange(handle_, kNoHandle));
  if (!CloseHandle(h)) return systemError("close", path_, GetLastError());
  return {};
}

Result<FileVersion> versionOf(const std::string& path) {
  if (Error err = injectedFault(Op::Version, path)) return err;
  std::wstring wpath;
  if (DWORD code = widenPath(path, &wpath)) return systemError("stat", path, code);
  // Attributes only: such a handle meets nobody's sharing, and lets others
  // go on reading, writing, renaming and deleting the file.
  HANDLE h = CreateFileW(wpath.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return systemError("stat", path, GetLastError());
  Result<FileVersion> version = versionOfHandle(h, false, "stat", path, &wpath);
  CloseHandle(h);
  return version;
}

// The marks a new file takes over from the one it replaces.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

Result<FileProtection> protectionOf(const std::string& path) {
  if (Error err = injectedFault(Op::Stat, path)) return err;
  std::wstring wpath;
  if (DWORD code = widenPath(path, &wpath)) return systemError("stat", path, code);
  DWORD attrs = GetFileAttributesW(wpath.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return systemError("stat", path, GetLastError());
  FileProtection protection;
  protection.attributes = attrs & kKeptAttributes;
  return protection;
}

Result<File> openRead(const std::string& path) {
  if (Error err = injectedFault(Op::OpenRead, path)) return err;
  std::wstring wpath;
  if (DWORD code = widenPath(path, &wpath)) return systemError("open", path, code);
  HANDLE h = CreateFileW(wpath.c_str(), GENERIC_READ, kShareReadWrite, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return systemError("open", path, GetLastError());
  // A name can also open a pipe, a console or a device; only a file on a
  // disk is read.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return Error::plain("open " + path + ": " + std::string(kNotRegularFile));
  }
  Result<FileVersion> version = versionOfHandle(h, true, "open", path, nullptr);
  if (!version) {
    CloseHandle(h);
    return version.error();
  }
  return File(path, reinterpret_cast<intptr_t>(h), version.value());
}

Result<File> createReplacing(const std::string& path) {
  if (Error err = injectedFault(Op::Create, path)) return err;
  std::wstring wpath;
  if (DWORD code = widenPath(path, &wpath)) return systemError("open", path, code);

  // Remove whatever lies under the name as itself: a file (even read-only,
  // even a cloud placeholder), or a link or junction as the link, so that
  // nothing is ever written through a link into a file elsewhere.
  DWORD attrs = GetFileAttributesW(wpath.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    if (!isNotFound(code)) return systemError("open", path, code);
  } else if (kindAt(wpath, attrs) & EntryKind::Symlink) {
    DWORD code = 0;
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
      if (!RemoveDirectoryW(wpath.c_str())) code = GetLastError();
    } else {
      code =
          waitOutHold([&]() -> DWORD { return DeleteFileW(wpath.c_str()) ? 0 : GetLastError(); });
    }
    if (code != 0) return systemError("open", path, code);
  } else if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    if (DWORD code = deleteFileName(wpath)) return systemError("open", path, code);
  }
  // A folder under the name is left alone; CREATE_NEW refuses it below.

  // CREATE_NEW: if something appeared under the name meanwhile, fail rather
  // than open it; OPEN_REPARSE_POINT: never through a link.
  HANDLE h = CreateFileW(wpath.c_str(), GENERIC_READ | GENERIC_WRITE, kShareReadWrite, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return systemError("open", path, GetLastError());
  return File(path, reinterpret_cast<intptr_t>(h));
}

bool isOpenForWriting(const std::string& path) {
  if (injectedFault(Op::WriterCheck, path)) return true;
  std::wstring wpath;
  if (widenPath(path, &wpath) != 0) return false;
  // Without FILE_SHARE_WRITE this open meets every handle that may write
  // the file; it meets no reader, since it shares reading.
  HANDLE h = CreateFileW(wpath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(h);
  return false;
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
  if (DWORD code = widenPath(path, &wpath)) return systemError("remove", path, code);
  if (DWORD code = deleteFileName(wpath)) return systemError("remove", path, code);
  return {};
}

}  // namespace quillmere::sys
