// The watch loop of the built program: what each change in an asset folder
// leads to, on every system.
#include <chrono>
#include <filesystem>
#include <set>

#include "watch_fixture.h"

namespace quillmere::clitest {
namespace {

using namespace std::chrono_literals;

const std::string kSep(1, sys::kPathSep);

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Each way of saving yields one line, although our own replacement hands the
// file to the loop once more.
TEST_F(WatchTest, SavedImagesAreConvertedOnce) {
  file("Charset/edited.png", palettedPng());
  start({"Charset"});
  file("Charset/written.png", pngWithColours(40));
  EXPECT_EQ(nextLine(), "Converted file to 8-bit PNG: " + path("Charset/written.png"));
  saveByRename("Charset/renamed.png", pngWithColours(40));
  EXPECT_EQ(nextLine(), "Converted file to 8-bit PNG: " + path("Charset/renamed.png"));
  // Saved over the old file.
  saveByRename("Charset/edited.png", pngWithColours(60));
  EXPECT_EQ(nextLine(), "Converted file to 8-bit PNG: " + path("Charset/edited.png"));
  expectNothingBefore("Charset/last.png");

  EXPECT_TRUE(isPaletted("Charset/written.png"));
  EXPECT_TRUE(isPaletted("Charset/renamed.png"));
  EXPECT_TRUE(isPaletted("Charset/edited.png"));
  EXPECT_EQ(namesIn(dir_.path() / "Charset"),
            (std::set<std::string>{"written.png", "renamed.png", "edited.png", "last.png"}));
}

// Every folder the runtime loads images from is watched, and a PNG file is
// one under any case of its extension.
TEST_F(WatchTest, SavesIntoTheLateFoldersAndUnderAnyCaseAreConverted) {
  start({"Charset", "FaceSet", "System2", "Battle", "GameOver", "Title"});
  saveByRename("Title/title.png", pngWithColours(40));
  EXPECT_EQ(nextLine(), "Converted file to 8-bit PNG: " + path("Title/title.png"));
  file("FaceSet/Face2.PNG", pngWithColours(40));
  EXPECT_EQ(nextLine(), "Converted file to 8-bit PNG: " + path("FaceSet/Face2.PNG"));
  saveByRename("Battle/anim.Png", pngWithColours(40));
  EXPECT_EQ(nextLine(), "Converted file to 8-bit PNG: " + path("Battle/anim.Png"));
  expectNothingBefore("GameOver/last.png");
  for (const char* image : {"Title/title.png", "FaceSet/Face2.PNG", "Battle/anim.Png"}) {
    EXPECT_TRUE(isPaletted(image)) << image;
  }
  EXPECT_EQ(namesIn(dir_.path() / "FaceSet"), std::set<std::string>{"Face2.PNG"});
}

// The folders are watched under their tidied paths, as the initial pass shows
// files.
TEST_F(WatchTest, PathsAreShownTidied) {
  project_ = path() + kSep + "." + kSep + kSep;
  start({"Charset"});
  expectNothingBefore("Charset/last.png");
}

TEST_F(WatchTest, ChangesThatAreNotHandled) {
  file("Charset/gone.png", palettedPng());
  file("Charset/moved.png", palettedPng());
  folder("Charset/sub");
  start({"Charset"});
  const Bytes trueColour = pngWithColours(40);
  file("Charset/paletted.png", palettedPng());  // handled, silently
  file("Charset/other.pngx", trueColour);
  file("Charset/sub/deeper.png", trueColour);
  file("Picture/late.png", trueColour);  // a folder made after the start
  // Handled, a missing file would give "Was unable to fix file".
  fs::remove(dir_.path() / "Charset/gone.png");
  fs::rename(dir_.path() / "Charset/moved.png", dir_.path() / "moved.png");
  expectNothingBefore("Charset/last.png");

  for (const char* untouched :
       {"Charset/other.pngx", "Charset/sub/deeper.png", "Picture/late.png"}) {
    EXPECT_TRUE(contents(untouched) == trueColour) << untouched << " was changed";
  }
}

// A colour that an 8-bit palette cannot hold exactly is a property of the one
// image, as too many colours are: the image is left alone, the loop goes on.
TEST_F(WatchTest, AnImageThePaletteCannotHoldLeavesTheLoopRunning) {
  start({"Charset"});
  // Partly transparent 16-bit grey whose premultiplied colour has no 8-bit form.
  std::vector<uint16_t> samples;
  for (int i = 0; i < 16; ++i) samples.insert(samples.end(), {32768, 32768, 32768, 514});
  const Bytes deep = test::makePng(4, 4, 16, 6, test::packRows(samples, 4, 4, 16, 4, false));
  saveByRename("Charset/deep.png", deep);
  EXPECT_EQ(nextLine(), "Failed to convert changed file: " + path("Charset/deep.png") +
                            ", error: source and destination do not match at pixel: 0x0");
  expectNothingBefore("Charset/last.png");
  EXPECT_TRUE(contents("Charset/deep.png") == deep) << "the file was changed";
}

TEST_F(WatchTest, TooManyColoursOnEveryChange) {
  start({"Charset"});
  const Bytes big = pngWithColours(300);
  const std::string line = "Failed to convert changed file: " + path("Charset/big.png") +
                           ", error: Palette size is 300, which is too big";
  saveByRename("Charset/big.png", big);
  EXPECT_EQ(nextLine(), line);
  touch("Charset/big.png");
  EXPECT_EQ(nextLine(), line);
  expectNothingBefore("Charset/last.png");
  EXPECT_TRUE(contents("Charset/big.png") == big) << "the file was changed";
}

// A file that cannot be read at first is attempted again: after six failed
// attempts the loop gives up on this change, and the next change fixes it.
TEST_F(WatchTest, RetriesWhileTheFileCannotBeRead) {
  for (bool hasDebug : {false, true}) {
    SCOPED_TRACE(hasDebug ? "-debug" : "no -debug");
    start({"Charset"}, hasDebug ? std::vector<std::string>{"-debug"} : std::vector<std::string>{},
          "OpenRead:late.png:2:fail;OpenRead:held.png:6:fail");
    saveByRename("Charset/late.png", pngWithColours(40));
    EXPECT_EQ(nextLine(), "Converted file to 8-bit PNG: " + path("Charset/late.png"));
    if (hasDebug) {
      EXPECT_EQ(nextLine(), "(retries taken: 4)");
    }

    saveByRename("Charset/held.png", pngWithColours(40));
    EXPECT_EQ(nextLine(), "Was unable to fix file: " + path("Charset/held.png") +
                              ", internal error: open " + path("Charset/held.png") +
                              ": injected fault");
    EXPECT_FALSE(isPaletted("Charset/held.png"));
    touch("Charset/held.png");
    EXPECT_EQ(nextLine(), "Converted file to 8-bit PNG: " + path("Charset/held.png"));
    expectNothingBefore("Charset/last.png");
    // Ended first: Windows keeps a watched folder until its watch is closed.
    child_.reset();
    fs::remove_all(dir_.path() / "Charset");
  }
}

TEST_F(WatchTest, AFolderThatCannotBeFlushedEndsTheProgram) {
  start({"Charset"}, {}, "SyncFolder:Charset:1:fail");
  saveByRename("Charset/a.png", pngWithColours(40));
  EXPECT_EQ(nextLine(), "Failed to convert changed file: " + path("Charset/a.png"));
  EXPECT_EQ(nextLine(), "internal error: sync " + path("Charset") + ": injected fault");
  EXPECT_EQ(child_->wait(20s), 1);
}

TEST_F(WatchTest, FailureAfterTheConversionEndsTheProgram) {
  start({"Charset"}, {}, "Rename:fatal.png:1:fail");
  const Bytes original = pngWithColours(40);
  saveByRename("Charset/fatal.png", original);
  const std::string p = path("Charset/fatal.png");
  EXPECT_EQ(nextLine(), "Failed to convert changed file: " + p);
  EXPECT_EQ(nextLine(),
            "internal error: Unable to backup original file: rename " + p + ": injected fault");
  EXPECT_EQ(child_->wait(20s), 1);
  // The original untouched, the new file removed again.
  EXPECT_TRUE(contents("Charset/fatal.png") == original) << "the original was changed";
  EXPECT_FALSE(fs::exists(dir_.path() / "Charset/fatal.png.afterVeskFix"));
}

}  // namespace
}  // namespace quillmere::clitest
