// The game project: the checks that it is one, which of its asset folders
// exist, and the PNG files below them that the initial pass fixes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "path.h"
#include "platform/files.h"
#include "quillmere/error.h"

namespace quillmere {

// Projects come from Windows, where "CharSet", "Charset" and "charset" name
// one folder. On a system that tells case apart, a name not found under its
// table spelling is looked for among the project folder's entries ignoring
// ASCII case; the entry's own spelling is then used.
class ProjectFolder {
 public:
  // The path without separators at its end: after \\?\ the system takes a
  // doubled separator for an empty name.
  explicit ProjectFolder(std::string_view path) : path_(withoutTrailingSeparators(path)) {}

  const std::string& path() const { return path_; }

  // The project path, a separator and name: the table spelling, or, where
  // that is absent and an entry matches it ignoring case, the entry's.
  // *status is the status read of the path returned.
  std::string resolve(const std::string& name, sys::PathStatus* status);

 private:
  std::optional<std::string> findIgnoringCase(const std::string& name);

  std::string path_;
  bool listed_ = false;
  std::vector<sys::DirEntry> entries_;
};

// What the first argument names, by its status (links followed): a folder,
// taken for a game project, or anything else, taken for the first of the
// files given. An error's message is the fatal line that ends the start:
// nothing lies under the path, or the system would not tell what does.
enum class Given { Folder, Files };
Result<Given> whatIsGiven(const std::string& path);

// Whether the folder holds RPG_RT.exe or RPG_RT.ldb: a game project, with or
// without its engine (a game kept under version control holds its database,
// RPG_RT.ldb, but seldom the engine).
bool isProject(ProjectFolder& folder);

// Checks that the project folder is one (isProject). An error's message is
// the fatal line that ends the start, which names RPG_RT.exe.
Error checkProject(ProjectFolder& project);

// The paths of the asset folders that exist (whose status can be read,
// whatever the entry is), in the order of the folder table: the order of the
// walks and of the watched list.
std::vector<std::string> findAssetFolders(ProjectFolder& project);

// Whether name is one of the asset folders' names, in any ASCII case: the
// start finds them so where names tell case apart.
bool isAssetFolderName(std::string_view name);

// A regular file that the walks found: a PNG file, or one that an interrupted
// fix of NAME.png left under a temporary name (file_names.h),
// NAME.png.afterVeskFix or NAME.png.beforeVeskFix.
struct WalkedFile {
  std::string path;
  // Empty for a PNG file, else the temporary suffix that ends path.
  std::string_view temporarySuffix;
};

// Walks each asset folder in turn and collects those files in walk order. A
// walk that fails ends the collecting with the fatal line that names the
// folder.
Result<std::vector<WalkedFile>> collectWalkedFiles(
    const std::vector<std::string>& veskAssetPathList);

}  // namespace quillmere
