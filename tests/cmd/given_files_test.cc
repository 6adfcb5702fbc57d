// The files given in place of a project folder: what each argument comes
// to, and which folder's lock guards it.
#include "given_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program_lines.h"
#include "walk_fixture.h"

namespace quillmere::walktest {
namespace {

using GivenFilesTest = WalkTest;

// The working folder for the length of a scope.
class InFolder {
 public:
  explicit InFolder(const fs::path& folder) : before_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~InFolder() { fs::current_path(before_); }

 private:
  fs::path before_;
};

TEST_F(GivenFilesTest, EachArgumentIsAPngFileOrLeftAloneWithItsReason) {
  makeDir("Charset/sub");
  makeFile("Charset/a.PNG");
  makeFile("Charset/notes.txt");
  const std::string s(1, sys::kPathSep);
  struct Case {
    std::string arg;
    std::string path;
    std::string reason;  // empty: a PNG file to fix
  } cases[] = {
      {path("Charset/a.PNG"), path("Charset/a.PNG"), ""},
      // Cleaned as the walks' paths are.
      {path("Charset") + s + s + "sub" + s + ".." + s + "a.PNG", path("Charset/a.PNG"), ""},
      {path("Charset/notes.txt"), path("Charset/notes.txt"), test::kNotAPngFile},
      {path("Charset/sub"), path("Charset/sub"), test::kNotARegularFile},
      {path("Charset/gone.png"), path("Charset/gone.png"),
       sys::lstatPath(path("Charset/gone.png")).err.message()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    GivenFile file = lookAtArgument(c.arg);
    EXPECT_EQ(file.path, c.path);
    EXPECT_EQ(file.leftAlone.message(), c.reason);
  }
}

// A path that does not name the file's folder is made absolute, so that the
// fix sees the folder's name: "set.png" in a System folder is a System set's.
TEST_F(GivenFilesTest, APathWithoutItsFoldersNameIsMadeAbsolute) {
  makeDir("System");
  makeFile("System/set.png");
  InFolder in(dir_.path() / "System");
  const std::string s(1, sys::kPathSep);
  for (const std::string& arg : {std::string("set.png"), "." + s + "set.png"}) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(lookAtArgument(arg).path, path("System/set.png"));
  }
  // One that names it stays as it is, but cleaned.
  EXPECT_EQ(lookAtArgument(".." + s + "System" + s + "." + s + "set.png").path,
            ".." + s + "System" + s + "set.png");
}

// The nearest project above the file, with its engine or its database; else
// the file's own folder.
TEST_F(GivenFilesTest, TheLockIsTheProjectsAboveTheFileOrItsFolders) {
  makeDir("game/Charset/sub");
  makeDir("game/Picture/inner/Charset");
  makeDir("loose/deeper");
  makeFile("game/RPG_RT.ldb");
  makeFile("game/Picture/inner/rpg_rt.exe");
  struct Case {
    const char* file;
    const char* lockFolder;
  } cases[] = {
      {"game/Charset/hero.png", "game"},
      {"game/Charset/sub/hero.png", "game"},
      {"game/title.png", "game"},
      {"game/Picture/inner/Charset/hero.png", "game/Picture/inner"},
      {"loose/deeper/hero.png", "loose/deeper"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(lockFolderOf(path(c.file)), path(c.lockFolder));
  }
}

}  // namespace
}  // namespace quillmere::walktest
