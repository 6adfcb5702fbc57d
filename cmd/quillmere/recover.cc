// The start's recovery from interrupted fixes: each leftover under a
// temporary name restored, removed or kept, before the pass.
#include "recover.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "file_names.h"
#include "log.h"
#include "messages.h"
#include "platform/files.h"
#include "quillmere/png.h"

namespace quillmere {

namespace {

// What an interrupted fix left under a temporary name: its new file, written
// in part or in whole, or the original that it had moved aside.
enum class LeftoverKind { NewFile, Backup };

// The leftover that a walked file is; none for a PNG file.
std::optional<LeftoverKind> leftoverKind(const WalkedFile& file) {
  if (file.temporarySuffix.empty()) return std::nullopt;
  return file.temporarySuffix == kBackupSuffix ? LeftoverKind::Backup : LeftoverKind::NewFile;
}

// NAME.png of one of its temporary names.
std::string imageOf(const WalkedFile& file) {
  return file.path.substr(0, file.path.size() - file.temporarySuffix.size());
}

std::optional<Image> decodeFile(const std::string& path) {
  Result<sys::File> file = sys::openRead(path);
  if (!file) return std::nullopt;
  Result<Image> image = DecodePNG(file.value());
  if (!image) return std::nullopt;
  return std::move(image).value();
}

}  // namespace

std::vector<std::string> recoverInterruptedFixes(const std::vector<WalkedFile>& walked) {
  std::unordered_set<std::string> images;
  std::unordered_map<std::string, std::string> newFiles;
  for (const WalkedFile& file : walked) {
    std::optional<LeftoverKind> leftover = leftoverKind(file);
    if (!leftover) images.insert(file.path);
    if (leftover == LeftoverKind::NewFile) newFiles.emplace(imageOf(file), file.path);
  }

  std::vector<std::string> filesToUpdate;
  filesToUpdate.reserve(walked.size());
  for (const WalkedFile& file : walked) {
    std::optional<LeftoverKind> leftover = leftoverKind(file);
    if (!leftover) {
      filesToUpdate.push_back(file.path);
      continue;
    }
    const std::string image = imageOf(file);
    if (*leftover == LeftoverKind::NewFile) {
      // Never the only copy of the image while the image itself is whole.
      if (images.count(image) != 0 && decodeFile(image)) (void)sys::removeFile(file.path);
      continue;
    }
    if (images.count(image) != 0) {
      std::optional<Image> now = decodeFile(image);
      std::optional<Image> backup = now ? decodeFile(file.path) : std::nullopt;
      if (backup && readsAlike(*now, *backup)) (void)sys::removeFile(file.path);
      continue;
    }
    bool nameTaken = false;
    Error err = sys::renameNoReplace(file.path, image, &nameTaken);
    if (!err && nameTaken) err = Error::plain(msg::restoreNameTaken(file.path, image));
    if (err) {
      logLine(msg::skippingFile(image, err));
      continue;
    }
    if (auto newFile = newFiles.find(image); newFile != newFiles.end()) {
      (void)sys::removeFile(newFile->second);
    }
    logLine(msg::restoredFile(image));
    filesToUpdate.push_back(image);
  }
  return filesToUpdate;
}

}  // namespace quillmere
