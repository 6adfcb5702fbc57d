#include "watch_loop.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "fix.h"
#include "path.h"
#include "platform/files.h"

namespace quillmere {
namespace {

const std::string kSep(1, sys::kPathSep);

TEST(WatchLoopTest, OnlyCreatedOrWrittenPngFilesQualify) {
  struct Case {
    std::string name;  // last path element
    uint32_t kind;
    bool qualifies;
  } cases[] = {
      {"hero.png", sys::ChangeKind::Created, true},
      {"hero.png", sys::ChangeKind::Written, true},
      {"hero.png", sys::ChangeKind::Removed, false},
      {"hero.png", sys::ChangeKind::RenamedAway, false},
      {"hero.png", sys::ChangeKind::AttributesChanged, false},
      {"hero.png", sys::ChangeKind::Created | sys::ChangeKind::Written,
       false},  // the whole value is compared
      {"hero.png", 0, false},
      {"hero.PNG", sys::ChangeKind::Created, true},
      {"hero.Png", sys::ChangeKind::Written, true},
      {"hero.PNG", sys::ChangeKind::Removed, false},
      {"hero.pngx", sys::ChangeKind::Created, false},
      {"png", sys::ChangeKind::Created, false},
      {"hero.PNG.afterVeskFix", sys::ChangeKind::Created, false},
      {"hero.png.afterVeskFix", sys::ChangeKind::Created, false},
      {"hero.png.beforeVeskFix", sys::ChangeKind::Created, false},
      {"hero", sys::ChangeKind::Created, false},
      {".png", sys::ChangeKind::Created, true},
      {"a.b.png", sys::ChangeKind::Written, true},
  };
  for (const Case& c : cases) {
    sys::Change change{"Game" + kSep + "Charset" + kSep + c.name, c.kind};
    EXPECT_EQ(changeQualifies(change), c.qualifies) << c.name << " kind " << c.kind;
  }
  // The dot must be in the last element.
  EXPECT_FALSE(
      changeQualifies({"Game" + kSep + "x.png" + kSep + "hero", sys::ChangeKind::Created}));
  EXPECT_FALSE(
      changeQualifies({"Game" + kSep + "x.PNG" + kSep + "hero", sys::ChangeKind::Created}));
  // The marker of lost notices.
  EXPECT_FALSE(changeQualifies({"", 0}));
}

TEST(WatchLoopTest, FolderNameIsTheLastElement) {
  EXPECT_EQ(folderName("Game" + kSep + "Charset"), "Charset");
  EXPECT_EQ(folderName(kSep + "a" + kSep + "Game" + kSep + kSep + "System2"), "System2");
  EXPECT_EQ(folderName("Picture"), "Picture");
}

Error openError() { return Error::ofCallerKind(errOpenFile, "open x: No such file or directory"); }
Error decodeError() {
  return Error::veskDecode(Error::plain("png: invalid format: not a PNG file"));
}
Error changedError() {
  return Error::ofCallerKind(errSourceChanged, "x changed while it was being converted");
}

TEST(WatchLoopTest, HandlingRetriesWhileTheFileCannotBeOpenedOrDecoded) {
  const std::string path = "Game" + kSep + "Charset" + kSep + "hero.png";
  const std::string converted = "Converted file to 8-bit PNG: " + path;
  struct Case {
    const char* what;
    std::vector<Error> outcomes;  // of the attempts, in order
    bool hasDebug;
    std::vector<std::string> lines;
    bool isFatal;
    int pauses;
  } cases[] = {
      {"first attempt", {Error()}, true, {converted}, false, 0},
      {"third attempt, debug",
       {openError(), decodeError(), Error()},
       true,
       {converted, "(retries taken: 4)"},
       false,
       2},
      {"third attempt, no debug",
       {openError(), openError(), Error()},
       false,
       {converted},
       false,
       2},
      {"second attempt, debug",
       {decodeError(), Error()},
       true,
       {converted, "(retries taken: 2)"},
       false,
       1},
      {"saved again while converted",
       {changedError(), changedError(), Error()},
       true,
       {converted, "(retries taken: 4)"},
       false,
       2},
      {"saved again and again",
       {changedError(), openError(), changedError(), changedError(), changedError(),
        changedError()},
       false,
       {"Was unable to fix file: " + path + ", internal error: " + changedError().message()},
       false,
       6},
      {"sixth attempt, debug",
       {openError(), openError(), openError(), openError(), openError(), Error()},
       true,
       {converted, "(retries taken: 10)"},
       false,
       5},
      {"gives up after six",
       {openError(), openError(), openError(), openError(), decodeError(), openError()},
       true,
       {"Was unable to fix file: " + path + ", internal error: " + openError().message()},
       false,
       6},
      {"already paletted", {Error::veskCompatiblePNG(40)}, true, {}, false, 0},
      {"paletted once readable", {openError(), Error::veskCompatiblePNG(40)}, true, {}, false, 1},
      {"too many colours",
       {Error::veskPaletteTooBig(300)},
       true,
       {"Failed to convert changed file: " + path +
        ", error: " + Error::veskPaletteTooBig(300).message()},
       false,
       0},
      {"refused by the check",
       {Error::ofCallerKind(errUnconvertible, "source and destination do not match at pixel: 0x0")},
       true,
       {"Failed to convert changed file: " + path +
        ", error: source and destination do not match at pixel: 0x0"},
       false,
       0},
      {"an earlier version kept under the backup name",
       {Error::ofCallerKind(errBackupKept, "x.beforeVeskFix already exists")},
       true,
       {"Failed to convert changed file: " + path + ", error: x.beforeVeskFix already exists"},
       false,
       0},
      // Its writer's close is a change of its own, handled in turn.
      {"still open for writing elsewhere",
       {openError(), Error::ofCallerKind(errStillWritten, "x is open for writing")},
       true,
       {},
       false,
       1},
      {"too large for the memory at hand, once readable",
       {openError(), Error::outOfMemory("png: unsupported feature: image too large for memory")},
       true,
       {"Failed to convert changed file: " + path +
        ", error: png: unsupported feature: image too large for memory"},
       false,
       1},
      {"any other error",
       {openError(), Error::plain("Unable to backup original file: rename a b: busy")},
       true,
       {"Failed to convert changed file: " + path +
        "\ninternal error: Unable to backup original file: rename a b: busy"},
       true,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::deque<Error> outcomes(c.outcomes.begin(), c.outcomes.end());
    int pauses = 0;
    PathHandling handling = handleChangedPath(
        path, c.hasDebug,
        [&](const std::string& p) {
          EXPECT_EQ(p, path);
          if (outcomes.empty()) {
            ADD_FAILURE() << "attempted once too often";
            return Error();
          }
          Error e = outcomes.front();
          outcomes.pop_front();
          return e;
        },
        [&] { ++pauses; });
    EXPECT_TRUE(outcomes.empty()) << outcomes.size() << " attempts not made";
    EXPECT_EQ(handling.lines, c.lines);
    EXPECT_EQ(handling.isFatal, c.isFatal);
    EXPECT_EQ(pauses, c.pauses);
  }
}

}  // namespace
}  // namespace quillmere
