#include "pass.h"

#include "fix.h"
#include "log.h"
#include "messages.h"

namespace quillmere {

void runFixPass(const std::vector<std::string>& filesToUpdate) {
  std::vector<std::string> filesConverted;
  filesConverted.reserve(filesToUpdate.size());
  for (const std::string& path : filesToUpdate) {
    Error err = convertFileInPlace(path);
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
  for (const std::string& path : filesConverted) logLine(msg::convertedFile(path));
}

}  // namespace quillmere
