// A whole project past the system's old limit of 260 characters, fixed and
// watched. Wine has no such limit, so there it shows that every call takes
// the extended-length form (platform/text_test-win32.cc holds the form
// itself).
#include <filesystem>
#include <string>

#include "platform/text-win32.h"
#include "watch_fixture.h"

namespace quillmere::clitest {
namespace {

// A project deep in folders with long Japanese names: every image path passes
// 300 characters, the temporary names more. The pass fixes it, and the watch
// loop fixes what is saved there; the lines show the paths as given.
TEST_F(WatchTest, ProjectPastThePathLimitIsFixedAndWatched) {
  std::string deep;
  for (int i = 0; i < 4; ++i) {
    deep += "/第" + std::to_string(i + 1) + "章";  // 67 characters, 201 bytes each
    for (int j = 0; j < 16; ++j) deep += "長い名前";
  }
  projectDir_ = "ゲーム" + deep;
  const std::string hero = projectDir_ + "/Charset/主人公の歩行グラフィック.png";
  const std::string inSub = projectDir_ + "/Charset/サブフォルダ/仲間の歩行グラフィック.png";
  const std::string saved = projectDir_ + "/Charset/後から保存した画像.png";
  std::wstring wide;
  ASSERT_EQ(sys::win32::widenPath(path(projectDir_), &wide), 0u);
  ASSERT_EQ(wide.rfind(L"\\\\?\\", 0), 0u) << "the project folder is a long path itself";
  ASSERT_EQ(sys::win32::widenPath(path(hero), &wide), 0u);
  ASSERT_GT(wide.size(), 300u + 4);

  auto fixedInPlace = [&](const std::string& image) {
    EXPECT_TRUE(isPaletted(image)) << image;
    for (const char* suffix : {".afterVeskFix", ".beforeVeskFix"}) {
      EXPECT_FALSE(fs::exists(dir_.path() / fs::u8path(image + suffix))) << image << suffix;
    }
  };
  file(projectDir_ + "/RPG_RT.exe", {});
  file(hero, pngWithColours(40));
  file(inSub, pngWithColours(20));
  ProcessResult r = run({"-fix", path(projectDir_)});
  // In the listing's order, which is the system's.
  EXPECT_TRUE(r.stderrText == converted(path(hero)) + converted(path(inSub)) ||
              r.stderrText == converted(path(inSub)) + converted(path(hero)))
      << r.stderrText;
  EXPECT_EQ(r.exitStatus, 0);
  fixedInPlace(hero);
  fixedInPlace(inSub);

  start({"Charset"}, {}, {}, {kNoFilesConvertedLine});
  saveByRename(saved, pngWithColours(40));
  EXPECT_EQ(nextLine(), convertedLine(path(saved)));
  fixedInPlace(saved);
}

}  // namespace
}  // namespace quillmere::clitest
