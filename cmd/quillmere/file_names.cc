#include "file_names.h"

#include "path.h"

namespace quillmere {

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool hasPngExtension(std::string_view path) {
  // Windows names ignore case, and the runtime loads Face1.PNG as it loads
  // face1.png.
  return equalIgnoringAsciiCase(pathExtension(path), ".png");
}

AssetFolder assetFolderOf(std::string_view path) {
  // The folder's name as the table spells it; "System2" holds no System set.
  return equalIgnoringAsciiCase(lastElement(parentPath(path)), "System") ? AssetFolder::System
                                                                         : AssetFolder::Other;
}

std::string_view temporarySuffixOf(std::string_view path) {
  for (std::string_view suffix : {kNewFileSuffix, kBackupSuffix}) {
    if (endsWith(path, suffix) && hasPngExtension(path.substr(0, path.size() - suffix.size()))) {
      return suffix;
    }
  }
  return {};
}

}  // namespace quillmere
