// UTF-8 to and from UTF-16, paths for the wide API, the system's error texts.
#include "platform/text-win32.h"

#include <windows.h>

#include <utility>

namespace quillmere::sys::win32 {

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

}  // namespace

uint32_t fullPathOf(const std::wstring& path, std::wstring* full) {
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

Error systemError(const char* op, const std::string& path, uint32_t code) {
  return Error::plain(std::string(op) + " " + path + ": " + systemErrorText(code));
}

}  // namespace quillmere::sys::win32
