// The directory walker: depth first, with a stack of its own and each
// folder's listing read whole before its entries are visited.
#include "walk.h"

#include <vector>

#include "messages.h"
#include "path.h"
#include "platform/files.h"

namespace quillmere {

namespace {

std::string childPath(const std::string& parent, const std::string& name) {
  // Only a root such as "/" or "C:\" ends in a separator.
  if (!parent.empty() && parent.back() == sys::kPathSep) return parent + name;
  return parent + sys::kPathSep + name;
}

// One folder being visited: its listing, read whole before any entry is
// visited so that no folder stays open while the walk goes deeper.
struct Level {
  std::string path;
  std::vector<sys::DirEntry> entries;
  size_t next = 0;
};

}  // namespace

Error walk(const std::string& root, const WalkFunc& fn) {
  std::string path = normalizePath(root);
  sys::PathStatus status = sys::lstatPath(path);
  if (status.err) return status.err;
  if ((status.kind & sys::EntryKind::Dir) == 0 || (status.kind & sys::EntryKind::Symlink) != 0) {
    return Error::plain(msg::walkNotADirectory(path));
  }
  if (Error err = fn(path, status.kind)) return err;

  // Depth first with a stack of its own, so that the depth of a tree is not
  // bounded by the call stack.
  std::vector<Level> stack;
  stack.push_back({path, {}, 0});
  if (Error err = sys::listDir(path, &stack.back().entries)) return err;
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      stack.pop_back();
      continue;
    }
    const sys::DirEntry& entry = level.entries[level.next++];
    std::string child = childPath(level.path, entry.name);
    if (Error err = fn(child, entry.kind)) return err;
    // A link to a folder (on Windows also a junction or mount point) carries
    // EntryKind::Symlink: it is never descended into.
    if (entry.kind == sys::EntryKind::Dir) {
      Level deeper{std::move(child), {}, 0};
      if (Error err = sys::listDir(deeper.path, &deeper.entries)) return err;
      stack.push_back(std::move(deeper));  // `level` is not used after this
    }
  }
  return {};
}

}  // namespace quillmere
