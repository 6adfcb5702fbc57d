// Path text by the system's separators: normalisation, the parent, the last
// element and the extension.
#include "path.h"

#include <vector>

namespace quillmere {

namespace {

// Length of the volume name at the front of a Windows path: 2 for a drive
// letter ("C:"), the length of "\\server\share" for a UNC path, else 0.
size_t volumeNameLen(std::string_view path) {
  auto isSep = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && path[1] == ':') {
    char c = path[0];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return 2;
  }
  // UNC: two separators, a server name, one separator, a share name.
  size_t n = path.size();
  if (n >= 5 && isSep(path[0]) && isSep(path[1]) && !isSep(path[2]) && path[2] != '.') {
    for (size_t i = 3; i < n - 1; ++i) {
      if (!isSep(path[i])) continue;
      ++i;
      if (isSep(path[i]) || path[i] == '.') break;
      while (i < n && !isSep(path[i])) ++i;
      return i;
    }
  }
  return 0;
}

}  // namespace

std::string normalizePath(std::string_view path, char sep, bool windowsRules) {
  auto isSep = [&](char c) { return c == sep || (windowsRules && (c == '\\' || c == '/')); };
  std::string volume;
  if (windowsRules) {
    size_t volLen = volumeNameLen(path);
    volume.assign(path.substr(0, volLen));
    for (char& c : volume) {
      if (isSep(c)) c = sep;
    }
    path.remove_prefix(volLen);
    if (path.empty()) {
      // "\\server\share" names its root; a bare drive "C:" is its current folder.
      return volLen > 2 ? volume : volume + ".";
    }
  }
  if (path.empty()) return ".";
  const bool rooted = isSep(path[0]);

  // Elements kept so far; ".." elements stay only at the front of a
  // relative path, where there is nothing to resolve them against.
  std::vector<std::string_view> elems;
  size_t leadingDotDots = 0;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && isSep(path[i])) ++i;
    size_t start = i;
    while (i < path.size() && !isSep(path[i])) ++i;
    std::string_view elem = path.substr(start, i - start);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (elems.size() > leadingDotDots) {
        elems.pop_back();
      } else if (!rooted) {
        elems.push_back(elem);
        ++leadingDotDots;
      }
      continue;
    }
    elems.push_back(elem);
  }

  std::string out = volume;
  if (rooted) out += sep;
  for (size_t k = 0; k < elems.size(); ++k) {
    if (k > 0) out += sep;
    out += elems[k];
  }
  if (out.size() == volume.size()) out += '.';
  return out;
}

std::string normalizePath(std::string_view path) {
  return normalizePath(path, sys::kPathSep, sys::kPathSep == '\\');
}

size_t rootLength(std::string_view path) {
  size_t n = sys::kPathSep == '\\' ? volumeNameLen(path) : 0;
  if (n < path.size() && isPathSeparator(path[n])) ++n;
  return n;
}

std::string withoutTrailingSeparators(std::string_view path) {
  const size_t root = rootLength(path);
  size_t end = path.size();
  while (end > root && isPathSeparator(path[end - 1])) --end;
  return std::string(path.substr(0, end));
}

std::string joinPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && !isPathSeparator(out.back())) out += sys::kPathSep;
  out += name;
  return out;
}

std::string parentPath(std::string_view path) {
  size_t end = path.size();
  while (end > 0 && !isPathSeparator(path[end - 1])) --end;
  if (end == 0) return ".";
  // "/x" and "C:\x" keep the root's separator; "a/x" loses its own.
  size_t keep = end - 1;
  if (keep == 0 || (keep == 2 && path[1] == ':')) keep = end;
  return std::string(path.substr(0, keep));
}

std::string lastElement(std::string_view path) {
  size_t end = path.size();
  while (end > 0 && isPathSeparator(path[end - 1])) --end;
  size_t begin = end;
  while (begin > 0 && !isPathSeparator(path[begin - 1])) --begin;
  return std::string(path.substr(begin, end - begin));
}

std::string_view pathExtension(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (isPathSeparator(c)) break;
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

}  // namespace quillmere
