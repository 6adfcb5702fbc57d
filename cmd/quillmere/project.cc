// The game project: its checks, its asset folders found under any spelling
// of their names, and the files that the walks collect below them.
#include "project.h"

#include <cstdint>

#include "file_names.h"
#include "messages.h"
#include "path.h"
#include "walk.h"

namespace quillmere {

namespace {

// The asset folders of a project, in the order of discovery, of the walks
// and of the watched list: every folder the runtime loads images from
// (Battle holds the battle animations). Movie, Music and Sound hold none.
constexpr const char* kAssetFolderNames[] = {
    "Charset", "Chipset",  "FaceSet",  "Panorama",      "Picture",      "Monster",
    "System",  "Backdrop", "Battle2",  "BattleCharSet", "BattleWeapon", "Frame",
    "System2", "Battle",   "GameOver", "Title",
};

constexpr const char* kRuntimeName = "RPG_RT.exe";
// The game's database, which every project holds, engine or not.
constexpr const char* kDatabaseName = "RPG_RT.ldb";

}  // namespace

std::string ProjectFolder::resolve(const std::string& name, sys::PathStatus* status) {
  std::string formed = joinPath(path_, name);
  *status = sys::statPath(formed);
  if constexpr (!sys::kNamesIgnoreCase) {
    if (status->err && status->notFound) {
      if (std::optional<std::string> spelling = findIgnoringCase(name)) {
        std::string found = joinPath(path_, *spelling);
        sys::PathStatus foundStatus = sys::statPath(found);
        if (!foundStatus.err) {
          *status = std::move(foundStatus);
          return found;
        }
      }
    }
  }
  return formed;
}

std::optional<std::string> ProjectFolder::findIgnoringCase(const std::string& name) {
  if (!listed_) {
    listed_ = true;
    // A project that cannot be listed simply offers no other spelling.
    (void)sys::listDir(path_, &entries_);
  }
  // Of several matches the first in byte order is taken, so that the
  // choice does not depend on the listing order.
  std::optional<std::string> best;
  for (const sys::DirEntry& entry : entries_) {
    if (entry.name != name && equalIgnoringAsciiCase(entry.name, name) &&
        (!best || entry.name < *best)) {
      best = entry.name;
    }
  }
  return best;
}

Result<Given> whatIsGiven(const std::string& path) {
  sys::PathStatus status = sys::statPath(path);
  if (status.err) {
    if (status.notFound) return Error::plain(std::string(msg::kProjectMissing));
    return Error::plain(msg::projectUnreadable(status.err));
  }
  return (status.kind & sys::EntryKind::Dir) != 0 ? Given::Folder : Given::Files;
}

bool isProject(ProjectFolder& folder) {
  // Whether either is a file or a folder is not examined.
  sys::PathStatus status;
  (void)folder.resolve(kRuntimeName, &status);
  if (!status.err) return true;
  (void)folder.resolve(kDatabaseName, &status);
  return !status.err;
}

Error checkProject(ProjectFolder& project) {
  if (isProject(project)) return {};
  sys::PathStatus status;
  return Error::plain(msg::runtimeMissing(project.resolve(kRuntimeName, &status)));
}

std::vector<std::string> findAssetFolders(ProjectFolder& project) {
  std::vector<std::string> veskAssetPathList;
  for (const char* name : kAssetFolderNames) {
    sys::PathStatus status;
    std::string assetFolderPath = project.resolve(name, &status);
    // Whatever the entry is, a path that can be read is kept; a file under an
    // asset name fails in its walk.
    if (!status.err) veskAssetPathList.push_back(std::move(assetFolderPath));
  }
  return veskAssetPathList;
}

bool isAssetFolderName(std::string_view name) {
  for (const char* assetName : kAssetFolderNames) {
    if (equalIgnoringAsciiCase(name, assetName)) return true;
  }
  return false;
}

Result<std::vector<WalkedFile>> collectWalkedFiles(
    const std::vector<std::string>& veskAssetPathList) {
  std::vector<WalkedFile> files;
  files.reserve(100);
  for (const std::string& assetFolderPath : veskAssetPathList) {
    Error err = walk(assetFolderPath, [&](const std::string& path, uint32_t kind) -> Error {
      // Regular files only: links, folders and the like are left alone.
      if (kind != 0) return {};
      if (hasPngExtension(path)) {
        files.push_back({path, {}});
      } else if (std::string_view suffix = temporarySuffixOf(path); !suffix.empty()) {
        files.push_back({path, suffix});
      }
      return {};
    });
    if (err) return Error::plain(msg::walkFailed(assetFolderPath, err));
  }
  return files;
}

}  // namespace quillmere
