// Paths past the system's old limit of 260 characters: the form in which they
// reach the wide API, and a whole project that deep, fixed and watched. Wine
// has no such limit, so there the end-to-end test shows that every call takes
// the extended-length form, and the table that long paths get it.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "platform/text-win32.h"
#include "watch_fixture.h"

namespace quillmere::sys {
namespace {

std::string widened(const std::string& path) {
  std::wstring out;
  EXPECT_EQ(win32::widenPath(path, &out), 0u) << path;
  return win32::toUtf8(out);
}

std::string currentFolder() {
  wchar_t buf[4096];
  DWORD n = GetCurrentDirectoryW(DWORD(std::size(buf)), buf);
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, std::size(buf));
  return win32::toUtf8(std::wstring_view(buf, n));
}

TEST(ExtendedLengthPath, PrefixByKindOfPath) {
  struct Case {
    const wchar_t* full;
    const wchar_t* extended;
  } cases[] = {
      {L"C:\\game\\Charset", L"\\\\?\\C:\\game\\Charset"},
      {L"\\\\server\\share\\game", L"\\\\?\\UNC\\server\\share\\game"},
      {L"\\\\?\\C:\\game", L"\\\\?\\C:\\game"},
      {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
      {L"\\??\\C:\\game", L"\\??\\C:\\game"},
      {L"\\\\.\\NUL", L"\\\\.\\NUL"},  // GetFullPathNameW's answer for C:\game\nul
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win32::extendedLengthPath(c.full), c.extended) << win32::toUtf8(c.full);
  }
}

// Expected values are written out; the absolute form of a relative path
// comes from the current folder. "." and "..", separators and trailing dots
// are resolved by the system's own rules, as it would for a short path.
TEST(WidenPath, LongPathsGetTheExtendedLengthForm) {
  const std::string a(60, 'a');
  const std::string deep = a + "\\" + a + "\\" + a + "\\" + a;
  const std::string at247 = "C:\\" + deep + "b";
  const std::string at248 = "C:\\" + deep + "bc";
  ASSERT_EQ(at247.size(), 247u);
  const std::string cwd = currentFolder();
  const std::string japanese = [] {
    std::string s;
    for (int i = 0; i < 30; ++i) s += "長い名前";  // 120 characters, 360 bytes
    return s;
  }();
  struct Case {
    const char* what;
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"short drive path, byte for byte", "C:/game//Charset\\..\\a.png",
       "C:/game//Charset\\..\\a.png"},
      {"short relative path", "game\\.\\Charset", "game\\.\\Charset"},
      {"247 characters", at247, at247},
      {"248 characters", at248, "\\\\?\\" + at248},
      {"long drive path", "C:\\" + deep + "\\hero.png", "\\\\?\\C:\\" + deep + "\\hero.png"},
      {"long, forward and doubled separators",
       "C:/" + a + "//" + a + "/" + a + "\\\\" + a + "/x.png", "\\\\?\\C:\\" + deep + "\\x.png"},
      {"long, with . and ..",
       "C:\\" + a + "\\.\\" + a + "\\skip\\..\\" + a + "\\" + a + "\\.\\x.png",
       "\\\\?\\C:\\" + deep + "\\x.png"},
      {"long, a trailing dot", "C:\\" + deep + "\\hero.png.", "\\\\?\\C:\\" + deep + "\\hero.png"},
      {"long UNC path", "\\\\server\\share\\" + deep, "\\\\?\\UNC\\server\\share\\" + deep},
      {"long UNC path with forward slashes", "//server/share/" + deep,
       "\\\\?\\UNC\\server\\share\\" + deep},
      {"long only as given", "C:\\" + deep + "\\..\\..\\x", "C:\\" + a + "\\" + a + "\\x"},
      {"long relative path", deep + "\\" + a, "\\\\?\\" + cwd + "\\" + deep + "\\" + a},
      {"already prefixed, taken as it is", "\\\\?\\C:\\" + deep + "\\..\\x",
       "\\\\?\\C:\\" + deep + "\\..\\x"},
      {"counted in UTF-16 units, not bytes", "C:\\" + japanese + "\\" + japanese,
       "C:\\" + japanese + "\\" + japanese},
      {"long in UTF-16 units", "C:\\" + japanese + "\\" + japanese + "\\" + deep,
       "\\\\?\\C:\\" + japanese + "\\" + japanese + "\\" + deep},
  };
  for (const Case& c : cases) EXPECT_EQ(widened(c.path), c.expected) << c.what;
}

}  // namespace
}  // namespace quillmere::sys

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

  start({"Charset"}, {}, {}, {"No files converted."});
  saveByRename(saved, pngWithColours(40));
  EXPECT_EQ(nextLine(), "Converted file to 8-bit PNG: " + path(saved));
  fixedInPlace(saved);
}

}  // namespace
}  // namespace quillmere::clitest
