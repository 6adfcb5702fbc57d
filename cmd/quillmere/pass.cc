#include "pass.h"

#include <algorithm>

#include "fix.h"
#include "log.h"
#include "messages.h"
#include "platform/path.h"
#include "platform/sys.h"

namespace quillmere {

namespace {

// How often a file that keeps changing while it is converted is tried again
// before it is skipped.
constexpr int kSourceChangedRetries = 3;

}  // namespace

void runFixPass(const std::vector<std::string>& filesToUpdate) {
  std::vector<std::string> filesConverted;
  filesConverted.reserve(filesToUpdate.size());
  for (const std::string& path : filesToUpdate) {
    Error err = convertFileInPlace(path);
    // Saved again while it was being converted: the newer save is fixed in
    // its turn, at once.
    for (int retry = 0; retry < kSourceChangedRetries && err.is(ErrKind::errSourceChanged);
         ++retry) {
      err = convertFileInPlace(path);
    }
    if (!err) {
      filesConverted.push_back(path);
    } else if (!err.is(ErrKind::ErrVeskCompatiblePNG)) {
      // Already paletted files count neither as converted nor as skipped.
      logLine(msg::skippingFile(path, err));
    }
  }

  if (filesConverted.empty()) {
    logLine(msg::kNoFilesConverted);
    return;
  }
  // The new names, once per folder, durable before they are reported.
  std::vector<std::string> folders;
  for (const std::string& path : filesConverted) {
    std::string folder = parentPath(path);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(std::move(folder));
    }
  }
  for (const std::string& folder : folders) {
    if (Error err = sys::syncFolder(folder)) logLine(msg::folderNotDurable(err));
  }
  for (const std::string& path : filesConverted) logLine(msg::convertedFile(path));
}

}  // namespace quillmere
