#include "file_names.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"

namespace quillmere {
namespace {

const std::string kSep(1, sys::kPathSep);

TEST(PngExtensionTest, DotPngInAnyAsciiCase) {
  struct Case {
    std::string name;  // the last path element
    bool isPng;
  } cases[] = {
      {"hero.png", true},
      {"hero.PNG", true},
      {"hero.Png", true},
      {"hero.pNg", true},
      {"a.b.png", true},
      {".png", true},
      {"hero.pngx", false},
      {"hero.pn", false},
      {"heropng", false},
      {"png", false},
      {"hero.png.afterVeskFix", false},
      {"hero.PNG.beforeVeskFix", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hasPngExtension("Game" + kSep + "Charset" + kSep + c.name), c.isPng) << c.name;
  }
  // The extension of a folder on the way does not count.
  EXPECT_FALSE(hasPngExtension("Game" + kSep + "x.PNG" + kSep + "hero"));
}

// The folder that holds the file, by its name in any case: only System
// holds System sets.
TEST(AssetFolderTest, SystemInAnyAsciiCase) {
  struct Case {
    std::string folders;  // between the project and the file, "/" between
    AssetFolder kind;
  } cases[] = {
      {"System", AssetFolder::System}, {"system", AssetFolder::System},
      {"SYSTEM", AssetFolder::System}, {"System2", AssetFolder::Other},
      {"Picture", AssetFolder::Other}, {"System/sub", AssetFolder::Other},
      {"Systems", AssetFolder::Other},
  };
  for (const Case& c : cases) {
    std::string path = "Game" + kSep + c.folders + kSep + "set.png";
    for (char& ch : path) {
      if (ch == '/') ch = sys::kPathSep;
    }
    EXPECT_EQ(assetFolderOf(path), c.kind) << c.folders;
  }
}

}  // namespace
}  // namespace quillmere
