// The textual handling of paths: no file system involved.
#include "path.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"

namespace quillmere {
namespace {

// Both rule tests below share this shape: the path as given and the text it must normalise to.
struct NormCase {
  const char* in;
  const char* out;
};

TEST(NormalizePathTest, PosixRules) {
  // A ".." takes away the name before it: in "a/../.." the first one cancels "a", the second finds
  // nothing left to cancel and stays, giving "..". Below a root there is nothing above to go to,
  // so "/.." is just "/".
  const NormCase cases[] = {
      {"", "."},
      {".", "."},
      {"a", "a"},
      {"a/", "a"},
      {"a//b///c", "a/b/c"},
      {"./a/./b/.", "a/b"},
      {"a/b/../c", "a/c"},
      {"a/../..", ".."},
      {"../a/../../b", "../../b"},
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/../a/..", "/"},
      {"/game//Charset/", "/game/Charset"},
      {"a\\b", "a\\b"},  // a backslash is part of a name here
  };
  // Separator and Windows flag are passed in, so both sets of rules are checked on whichever
  // system runs the test.
  for (const NormCase& c : cases) EXPECT_EQ(normalizePath(c.in, '/', false), c.out) << c.in;
}

TEST(NormalizePathTest, WindowsRules) {
  // A drive without a separator stays relative to that drive: "C:game\.." ends as "C:.", not
  // "C:\". A share is a root that ".." cannot leave, so both ".." in "\\server\share\game\..\.."
  // still end at "\\server\share\".
  const NormCase cases[] = {
      {"", "."},
      {"a/b\\c", "a\\b\\c"},
      {"game\\\\Charset\\", "game\\Charset"},
      {".\\a\\..\\..\\b", "..\\b"},
      {"C:\\", "C:\\"},
      {"C:/", "C:\\"},
      {"c:\\game\\..\\..", "c:\\"},
      {"C:\\game\\.\\Charset\\\\", "C:\\game\\Charset"},
      {"C:game\\..", "C:."},
      {"C:", "C:."},
      {"\\\\server\\share", "\\\\server\\share"},
      {"//server/share/", "\\\\server\\share\\"},
      {"\\\\server\\share\\game\\..\\..", "\\\\server\\share\\"},
      {"\\\\server\\share\\\\game\\", "\\\\server\\share\\game"},
      {"\\\\server", "\\server"},  // no share: not a UNC root
      {"\\..\\a", "\\a"},
  };
  for (const NormCase& c : cases) EXPECT_EQ(normalizePath(c.in, '\\', true), c.out) << c.in;
}

TEST(PathExtensionTest, LastDotOfTheFinalElement) {
  const char sep = sys::kPathSep;
  // pathExtension takes no separator argument, so the paths are written with "/" and turned into
  // the system's own form first.
  auto p = [&](std::string s) {
    for (char& c : s) {
      if (c == '/') c = sep;
    }
    return s;
  };
  EXPECT_EQ(pathExtension(p("a/hero.png")), ".png");
  EXPECT_EQ(pathExtension(p("a/hero.PNG")), ".PNG");
  EXPECT_EQ(pathExtension(p("a/hero.png.afterVeskFix")), ".afterVeskFix");
  // The dot belongs to the folder, so it must not count.
  EXPECT_EQ(pathExtension(p("a.d/hero")), "");
  EXPECT_EQ(pathExtension(p("a/.png")), ".png");
  // A final dot is an extension of its own, distinct from having none.
  EXPECT_EQ(pathExtension(p("a/hero.")), ".");
}

TEST(ParentPathTest, TheFolderThatHoldsIt) {
  const std::string s(1, sys::kPathSep);
  EXPECT_EQ(parentPath("Game" + s + "Charset" + s + "hero.png"), "Game" + s + "Charset");
  // Directly under the root the parent keeps the separator; cutting it off would leave an empty
  // path.
  EXPECT_EQ(parentPath(s + "hero.png"), s);
  EXPECT_EQ(parentPath("hero.png"), ".");
}

// A root keeps its separator, which the system needs to name it: "C:" alone
// is the drive's current folder, "\\?\C:" the volume itself.
TEST(TrailingSeparatorsTest, DroppedButForTheRoots) {
  struct Case {
    const char* in;
    const char* out;
    // The length of the prefix that trimming must not touch, its separator included:
    // "\\server\share\" is 2 + 6 + 1 + 5 + 1 = 15.
    size_t root;
  } cases[] = {
      {"game", "game", 0},
      {"game/", "game", 0},
      {"/home/game//", "/home/game", 1},
      {"/", "/", 1},
#ifdef _WIN32
      {"C:\\Games\\g\\", "C:\\Games\\g", 3},
      {"C:\\Games\\g/", "C:\\Games\\g", 3},
      {"C:\\", "C:\\", 3},
      {"\\\\?\\C:\\Games\\g\\", "\\\\?\\C:\\Games\\g", 7},
      {"\\\\?\\C:\\", "\\\\?\\C:\\", 7},
      {"\\\\server\\share\\g\\\\", "\\\\server\\share\\g", 15},
#endif
  };
  // "/" separates on both systems.
  for (const Case& c : cases) {
    EXPECT_EQ(withoutTrailingSeparators(c.in), c.out) << c.in;
    EXPECT_EQ(rootLength(c.in), c.root) << c.in;
  }
  const std::string s(1, sys::kPathSep);
  EXPECT_EQ(joinPath("game", "RPG_RT.exe"), "game" + s + "RPG_RT.exe");
  // The root already ends in a separator, so no second one is added.
  EXPECT_EQ(joinPath(s, "RPG_RT.exe"), s + "RPG_RT.exe");
}

TEST(LastElementTest, AFoldersOrFilesOwnName) {
  const std::string s(1, sys::kPathSep);
  EXPECT_EQ(lastElement("Game" + s + "Charset"), "Charset");
  // The doubled separator must not yield an empty element.
  EXPECT_EQ(lastElement(s + "a" + s + "Game" + s + s + "System2"), "System2");
  EXPECT_EQ(lastElement("Picture"), "Picture");
}

}  // namespace
}  // namespace quillmere
