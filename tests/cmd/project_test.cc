#include "project.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "walk_fixture.h"

namespace quillmere::walktest {
namespace {

// Every folder the runtime loads images from, in the order of the walks and
// of the watched list.
const char* const kAssetFolders[] = {
    "Charset", "Chipset",  "FaceSet",  "Panorama",      "Picture",      "Monster",
    "System",  "Backdrop", "Battle2",  "BattleCharSet", "BattleWeapon", "Frame",
    "System2", "Battle",   "GameOver", "Title",
};

using ProjectTest = WalkTest;

TEST_F(ProjectTest, EveryImageFolderOfTheRuntimeInTableOrder) {
  // Made in reverse, so that the order found is not the order made; the
  // folders without images and an unknown one are not asset folders.
  for (const char* name : {"Sound", "Music", "Movie", "Save"}) makeDir(name);
  for (size_t i = std::size(kAssetFolders); i > 0; --i) makeDir(kAssetFolders[i - 1]);
  ProjectFolder project(path());
  std::vector<std::string> expected;
  for (const char* name : kAssetFolders) expected.push_back(path(name));
  EXPECT_EQ(findAssetFolders(project), expected);
}

// A game kept without its engine (under version control, say) holds its
// database; either name in any case where names tell case apart.
TEST_F(ProjectTest, TheEngineOrTheDatabaseMakeAProject) {
  for (const char* name : {"RPG_RT.exe", "rpg_rt.EXE", "RPG_RT.ldb", "Rpg_Rt.LDB"}) {
    SCOPED_TRACE(name);
    ScopedTempDir dir;
    test::writeFile(dir.path() / name, {});
    ProjectFolder project(dir.str());
    EXPECT_TRUE(isProject(project));
    EXPECT_FALSE(checkProject(project));
  }
  makeDir("Charset");
  makeFile("RPG_RT.lmt");
  ProjectFolder none(path());
  EXPECT_FALSE(isProject(none));
  EXPECT_EQ(checkProject(none).message(),
            "Unable to find RPG_RT in given folder: " + path("RPG_RT.exe"));
  // The separators at the end of the path are dropped before any is formed.
  EXPECT_EQ(ProjectFolder(path() + sys::kPathSep + sys::kPathSep).path(), path());
}

TEST_F(ProjectTest, CollectsPngFilesUnderAnyCaseAndTheirLeftovers) {
  makeDir("Charset/sub");
  makeDir("Charset/x.PNG");
  makeDir("Charset/empty.PNG");
  for (const char* name : {"a.png", "b.PNG", "c.Png", "sub/d.pNG", "x.PNG/hero", "e.pngx", "png",
                           "f.PNG.afterVeskFix", "g.Png.beforeVeskFix", "h.txt.afterVeskFix"}) {
    makeFile("Charset/" + std::string(name));
  }
  Result<std::vector<WalkedFile>> walked = collectWalkedFiles({path("Charset")});
  ASSERT_TRUE(walked) << walked.error().message();
  struct Found {
    std::string path;
    std::string suffix;
    bool operator<(const Found& o) const { return path < o.path; }
    bool operator==(const Found& o) const = default;
  };
  std::vector<Found> found;
  for (const WalkedFile& f : walked.value())
    found.push_back({f.path, std::string(f.temporarySuffix)});
  std::sort(found.begin(), found.end());
  std::vector<Found> expected{
      {path("Charset/a.png"), ""},
      {path("Charset/b.PNG"), ""},
      {path("Charset/c.Png"), ""},
      {path("Charset/f.PNG.afterVeskFix"), ".afterVeskFix"},
      {path("Charset/g.Png.beforeVeskFix"), ".beforeVeskFix"},
      {path("Charset/sub/d.pNG"), ""},
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace quillmere::walktest
