// The files given in place of a project folder: what each argument is, the
// locks of the projects or folders they lie in, and the pass over them.
#include "given_files.h"

#include <optional>
#include <unordered_set>
#include <utility>

#include "file_names.h"
#include "log.h"
#include "messages.h"
#include "pass.h"
#include "path.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "project.h"
#include "recover.h"

namespace quillmere {

namespace {

// A lock this run holds, on the folder at path.
struct HeldLock {
  std::string path;
  std::optional<sys::FileIdentity> identity;
  sys::FolderLock lock;
};

// Takes the lock that guards the file at path, unless one of held is on the
// same folder already: a second hold of it in this process would meet the
// first. Another quillmere holding it ends the program.
void lockFolderOfFile(const std::string& path, std::vector<HeldLock>* held) {
  std::string folder = lockFolderOf(path);
  std::optional<sys::FileIdentity> identity;
  if (Result<sys::FileVersion> version = sys::versionOf(folder)) {
    identity = version->identity;
  }
  for (const HeldLock& h : *held) {
    if (h.path == folder || (identity && h.identity == identity)) return;
  }
  Result<sys::FolderLock> lock = sys::FolderLock::take(folder);
  if (lock && !lock->held()) logFatal(msg::anotherInstance(folder));
  // A folder the system offers no lock for at all is worked on unguarded.
  held->push_back(
      {std::move(folder), identity, lock ? std::move(lock).value() : sys::FolderLock()});
}

}  // namespace

GivenFile lookAtArgument(const std::string& arg) {
  GivenFile file;
  file.path = normalizePath(arg);
  const std::string folderName = lastElement(parentPath(file.path));
  if (folderName.empty() || folderName == "." || folderName == "..") {
    // Where the system cannot tell, the folder's name stays unknown: the file
    // is fixed as one in no System folder.
    if (Result<std::string> absolute = sys::absolutePath(file.path)) {
      file.path = normalizePath(absolute.value());
    }
  }
  sys::PathStatus status = sys::lstatPath(file.path);
  if (status.err) {
    file.leftAlone = std::move(status.err);
  } else if (status.kind != 0) {
    file.leftAlone = Error::plain(std::string(sys::kNotRegularFile));
  } else if (!hasPngExtension(file.path)) {
    file.leftAlone = Error::plain(std::string(msg::kNotAPngFile));
  }
  return file;
}

std::string lockFolderOf(const std::string& path) {
  const std::string holder = parentPath(path);
  Result<std::string> absolute = sys::absolutePath(path);
  std::string folder = absolute ? parentPath(normalizePath(absolute.value())) : holder;
  const size_t root = rootLength(folder);
  for (;;) {
    ProjectFolder candidate(folder);
    if (isProject(candidate)) return candidate.path();
    std::string up = parentPath(folder);
    if (folder.size() <= root || up == folder) return holder;
    folder = std::move(up);
  }
}

int fixGivenFiles(const std::vector<std::string>& args) {
  std::vector<std::string> lines;
  std::vector<std::string> pngFiles;
  std::unordered_set<std::string> named;
  for (const std::string& arg : args) {
    GivenFile file = lookAtArgument(arg);
    if (!named.insert(file.path).second) continue;
    if (file.leftAlone) {
      lines.push_back(msg::skippingFile(file.path, file.leftAlone));
    } else {
      pngFiles.push_back(std::move(file.path));
    }
  }
  // All of them, before a line is printed or a file touched. They are held
  // until the files are fixed.
  std::vector<HeldLock> locks;
  for (const std::string& path : pngFiles) lockFolderOfFile(path, &locks);
  for (const std::string& line : lines) logLine(line);

  // What an interrupted fix of a file left under its temporary names, as the
  // walks would find it beside the file.
  std::vector<WalkedFile> walked;
  for (const std::string& path : pngFiles) {
    walked.push_back({path, {}});
    for (std::string_view suffix : {kNewFileSuffix, kBackupSuffix}) {
      std::string leftover = path + std::string(suffix);
      sys::PathStatus status = sys::lstatPath(leftover);
      if (!status.err && status.kind == 0) walked.push_back({std::move(leftover), suffix});
    }
  }
  (void)runFixPass(recoverInterruptedFixes(walked));
  if (sys::consoleOwnedAlone()) logPressAnyKey();
  return 0;
}

}  // namespace quillmere
