// The watch loop of the built program: what each change in an asset folder
// leads to, on every system.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "converted.h"
#include "quillmere/png.h"
#include "quillmere/stream.h"
#include "sample_images.h"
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
  EXPECT_EQ(nextLine(), convertedLine(path("Charset/written.png")));
  saveByRename("Charset/renamed.png", pngWithColours(40));
  EXPECT_EQ(nextLine(), convertedLine(path("Charset/renamed.png")));
  // Saved over the old file.
  saveByRename("Charset/edited.png", pngWithColours(60));
  EXPECT_EQ(nextLine(), convertedLine(path("Charset/edited.png")));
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
  EXPECT_EQ(nextLine(), convertedLine(path("Title/title.png")));
  file("FaceSet/Face2.PNG", pngWithColours(40));
  EXPECT_EQ(nextLine(), convertedLine(path("FaceSet/Face2.PNG")));
  saveByRename("Battle/anim.Png", pngWithColours(40));
  EXPECT_EQ(nextLine(), convertedLine(path("Battle/anim.Png")));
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
  file("Notes/late.png", trueColour);  // no asset folder
  // Handled, a missing file would give "Was unable to fix file".
  fs::remove(dir_.path() / "Charset/gone.png");
  fs::rename(dir_.path() / "Charset/moved.png", dir_.path() / "moved.png");
  expectNothingBefore("Charset/last.png");

  for (const char* untouched : {"Charset/other.pngx", "Charset/sub/deeper.png", "Notes/late.png"}) {
    EXPECT_TRUE(contents(untouched) == trueColour) << untouched << " was changed";
  }
}

// An asset folder made after the start (a game's first Monster) or moved
// in is watched from then on, with a line, and what it held before its
// watch began is converted: also a folder made and filled in one burst.
TEST_F(WatchTest, AnAssetFolderMadeLaterIsWatched) {
  start({"Charset"});
  constexpr int kBurst = 20;
  std::set<std::string> expected;
  fs::create_directory(dir_.path() / "Monster");
  for (int i = 0; i < kBurst; ++i) {
    const std::string rel = "Monster/m" + std::to_string(i) + ".png";
    file(rel, pngWithColours(20 + i));
    expected.insert(convertedLine(path(rel)));
  }
  EXPECT_EQ(nextLine(), folderNewLine(path("Monster")));
  std::set<std::string> lines;
  for (int i = 0; i < kBurst; ++i) lines.insert(nextLine());
  EXPECT_EQ(lines, expected);

  // Made elsewhere with an image in it, and moved in whole.
  file("elsewhere/Backdrop/b.png", pngWithColours(40));
  fs::rename(dir_.path() / "elsewhere/Backdrop", dir_.path() / "Backdrop");
  EXPECT_EQ(nextLine(), folderNewLine(path("Backdrop")));
  EXPECT_EQ(nextLine(), convertedLine(path("Backdrop/b.png")));
  expectNothingBefore("Backdrop/last.png");
  expectNothingBefore("Monster/last.png");
}

// A folder whose watch cannot be added is said and not listed as watched;
// the other folders are watched meanwhile, and it is tried again when it
// changes: its files are converted from then on.
TEST_F(WatchTest, AFolderThatCannotBeWatchedIsSaidAndTriedAgain) {
  launch({"Charset", "Picture"}, {}, "Watch:Picture:1:fail");
  ASSERT_EQ(nextLine(), kNoFilesConvertedLine);
  ASSERT_EQ(nextLine(), kWaitingLine);
  ASSERT_EQ(nextLine(), watchedFolderLine("Charset"));
  EXPECT_EQ(nextLine(),
            folderRefusedLine(path("Picture"), "watch " + path("Picture") + ": injected fault"));
  file("Picture/meanwhile.png", pngWithColours(40));
  expectNothingBefore("Charset/alive.png");
  changeAttributes("Picture");
  EXPECT_EQ(nextLine(), folderNowWatchedLine(path("Picture")));
  EXPECT_EQ(nextLine(), convertedLine(path("Picture/meanwhile.png")));
  expectNothingBefore("Picture/last.png");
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
  EXPECT_EQ(nextLine(), changedFileFailedLine(path("Charset/deep.png"),
                                              "source and destination do not match at pixel: 0x0"));
  EXPECT_EQ(nextLine(), test::sixteenBitPixelLine(0, 0));
  expectNothingBefore("Charset/last.png");
  EXPECT_TRUE(contents("Charset/deep.png") == deep) << "the file was changed";
}

// A picture as a game ships it, 12 x 8: a frame of entry 1 touching the
// corner around a window of entry 0, the colour the engine draws as
// transparent, with a dot of entry 2 in it. Paletted, or as a paint program
// that ignores transparency saves it again, with magenta drawn as a colour.
Bytes framedPicture(bool paletted) {
  const Bytes plte = {255, 0, 255, 90, 60, 30, 250, 250, 250};
  Bytes indices;
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 12; ++x) {
      const bool frame = x < 2 || y < 2 || x >= 10 || y >= 6;
      indices.push_back(frame ? 1 : x == 5 && y == 4 ? 2 : 0);
    }
  }
  if (paletted) return test::makeIndexedPng(12, 8, plte, {}, indices);
  Bytes rgb;
  for (uint8_t i : indices)
    rgb.insert(rgb.end(), {plte[3 * i], plte[3 * i + 1], plte[3 * i + 2], 255});
  return test::makeRgbaPng(12, 8, rgb, false);
}

// The engine draws index 0 as transparent. The program saw which colour the
// picture's entry 0 held, so a 24-bit save of it keeps the window
// transparent, though the corner is the frame's.
TEST_F(WatchTest, APictureKeepsItsTransparentColourThroughA24BitSave) {
  file("Picture/framed.png", framedPicture(true));
  start({"Picture"});
  saveByRename("Picture/framed.png", framedPicture(false));
  ASSERT_EQ(nextLine(), convertedLine(path("Picture/framed.png")));
  const Bytes nowBytes = contents("Picture/framed.png"), beforeBytes = framedPicture(true);
  MemoryReader written(nowBytes), original(beforeBytes);
  Result<Image> now = DecodePNG(written), before = DecodePNG(original);
  ASSERT_TRUE(now && before);
  ASSERT_EQ(now->kind(), ImageKind::Paletted);
  EXPECT_EQ(now->storedRgb().at(0), (Rgb{255, 0, 255}));
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 12; ++x) {
      EXPECT_EQ(now->row(y)[x] == 0, before->row(y)[x] == 0) << x << "x" << y;
    }
  }
}

// Too many colours: one line for each save, however many notices a save
// makes; a change of nothing but the file's attributes says nothing.
TEST_F(WatchTest, TooManyColoursOnEverySave) {
  start({"Charset"});
  const Bytes big = pngWithColours(300);
  const std::string line =
      changedFileFailedLine(path("Charset/big.png"), "Palette size is 300, which is too big");
  file("Charset/big.png", big);  // created, then written
  EXPECT_EQ(nextLine(), line);
  EXPECT_EQ(nextLine(), test::tooManyColorsLine(300));
  saveByRename("Charset/big.png", big);
  EXPECT_EQ(nextLine(), line);
  EXPECT_EQ(nextLine(), test::tooManyColorsLine(300));
  changeAttributes("Charset/big.png");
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
    EXPECT_EQ(nextLine(), convertedLine(path("Charset/late.png")));
    if (hasDebug) {
      EXPECT_EQ(nextLine(), retriesLine(4));
    }

    saveByRename("Charset/held.png", pngWithColours(40));
    EXPECT_EQ(nextLine(), unableToFixLine(path("Charset/held.png"),
                                          "open " + path("Charset/held.png") + ": injected fault"));
    EXPECT_FALSE(isPaletted("Charset/held.png"));
    touch("Charset/held.png");
    EXPECT_EQ(nextLine(), convertedLine(path("Charset/held.png")));
    expectNothingBefore("Charset/last.png");
    // Ended first: Windows keeps a watched folder until its watch is closed.
    child_.reset();
    fs::remove_all(dir_.path() / "Charset");
  }
}

// As in the pass: the file is converted, and the line before says what the
// folder's flush could not promise.
TEST_F(WatchTest, AFolderThatCannotBeFlushedLeavesTheFileConverted) {
  start({"Charset"}, {}, "SyncFolder:Charset:1:fail");
  saveByRename("Charset/a.png", pngWithColours(40));
  EXPECT_EQ(nextLine(), folderNotDurableLine("sync " + path("Charset") + ": injected fault"));
  EXPECT_EQ(nextLine(), convertedLine(path("Charset/a.png")));
  expectNothingBefore("Charset/last.png");
  EXPECT_TRUE(isPaletted("Charset/a.png"));
}

// Each step after the conversion that fails is that file's line; the watch
// goes on, and the file's next save is converted (but where the new image
// took the name and its original stays under the backup name).
TEST_F(WatchTest, FailureAfterTheConversionIsTheFilesLine) {
  struct Case {
    const char* name;
    const char* fault;       // the rule, for the file's name
    std::string error;       // the reason, PATH for the file's path
    bool converted = false;  // the new file took the name before the failure
  } cases[] = {
      {"create.png", "Create:create.png.afterVeskFix:1:fail", "open PATH.afterVeskFix"},
      {"write.png", "Write:write.png.afterVeskFix:1:fail", "write PATH.afterVeskFix"},
      {"sync.png", "Sync:sync.png.afterVeskFix:1:fail", "sync PATH.afterVeskFix"},
      {"close.png", "Close:close.png.afterVeskFix:1:fail", "close PATH.afterVeskFix"},
      {"backup.png", "Rename:backup.png:1:fail", "Unable to backup original file: rename PATH"},
      {"swap.png", "Rename:swap.png.afterVeskFix:1:fail", "rename PATH.afterVeskFix"},
      {"remove.png", "Remove:remove.png.beforeVeskFix:1:fail",
       "Unable to remove original: remove PATH.beforeVeskFix", true},
  };
  std::string faults;
  for (const Case& c : cases) faults += std::string(c.fault) + ";";
  start({"Charset"}, {}, faults);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = std::string("Charset/") + c.name;
    const std::string p = path(rel);
    std::string error = c.error;
    error.replace(error.find("PATH"), 4, p);
    const Bytes saved = pngWithColours(40);
    saveByRename(rel, saved);
    EXPECT_EQ(nextLine(), changedFileFailedLine(p, error + ": injected fault"));
    // The original under its name, or the new file where it took the name;
    // no new file left beside it.
    EXPECT_EQ(contents(rel), c.converted ? test::convertedBytes(saved).value() : saved);
    EXPECT_FALSE(fs::exists(fs::u8path(p + ".afterVeskFix")));
    // Where the image was converted, its original stays under the backup
    // name, kept from then on like any earlier version there.
    if (c.converted) {
      EXPECT_TRUE(fs::exists(fs::u8path(p + ".beforeVeskFix")));
      continue;
    }
    saveByRename(rel, pngWithColours(41));
    EXPECT_EQ(nextLine(), convertedLine(p));
    EXPECT_TRUE(isPaletted(rel));
  }
  expectNothingBefore("Charset/last.png");
}

// The watch starts before the pass: what is saved while the pass runs (new
// files, files saved anew, one the pass found half written) is converted
// after it, each once; what the pass converted and nobody touched since is
// not looked at again.
TEST_F(WatchTest, SavesDuringThePassAreConvertedAfterIt) {
  constexpr int kPassFiles = 300;
  const Bytes whole = pngWithColours(40);
  file("Charset/half.png", Bytes(whole.begin(), whole.begin() + long(whole.size() / 2)));
  std::map<std::string, Bytes> last;  // what each image was last saved as
  for (int i = 0; i < kPassFiles; ++i) {
    const std::string rel = "Picture/p" + std::to_string(i) + ".png";
    last[rel] = pngWithColours(20 + i % 200);
    file(rel, last[rel]);
  }
  // The pass waits on one file, so that the saves surely fall within it.
  launch({"Charset", "Picture"}, {}, "OpenRead:p150.png:1:sleep=2000");
  // Charset is walked first: its line comes while the pass goes on.
  const std::string half = path("Charset/half.png");
  const std::string first = nextLine();
  ASSERT_EQ(first.rfind(skippingLine(half, ""), 0), 0u) << first;

  file("Charset/half.png", whole);
  last["Charset/half.png"] = whole;
  std::set<std::string> saved = {half};
  for (int i = 0; i < 10; ++i) {
    const std::string rel = "Picture/new" + std::to_string(i) + ".png";
    last[rel] = pngWithColours(100 + i);
    saveByRename(rel, last[rel]);
    saved.insert(path(rel));
  }
  std::set<std::string> savedAgain;
  for (int i : {0, 1, 2, 298, 299}) {
    const std::string rel = "Picture/p" + std::to_string(i) + ".png";
    last[rel] = pngWithColours(250 + i % 5);
    saveByRename(rel, last[rel]);
    savedAgain.insert(path(rel));
  }

  std::vector<std::string> passLines =
      linesUntil([](const std::string& l) { return l == kWaitingLine; });
  ASSERT_FALSE(passLines.empty());
  ASSERT_EQ(passLines.back(), kWaitingLine);
  EXPECT_EQ(passLines.size(), size_t(kPassFiles) + 1);
  ASSERT_EQ(nextLine(), watchedFolderLine("Charset"));
  ASSERT_EQ(nextLine(), watchedFolderLine("Picture"));
  // The loop meets the notices in the order they came, a report of lost
  // ones among them: the lines are counted until every image is converted.
  std::map<std::string, Bytes> expected;
  for (const auto& [rel, bytes] : last) expected[rel] = test::convertedBytes(bytes).value();
  std::map<std::string, Bytes> pending = expected;
  const auto allConverted = [&] {
    // Read while the loop may be swapping a file in: a name missing for a
    // moment is no match yet. A file that matches stays as it is.
    std::erase_if(pending, [&](const auto& e) {
      std::ifstream in(dir_.path() / fs::u8path(e.first), std::ios::binary);
      return in && Bytes(std::istreambuf_iterator<char>(in), {}) == e.second;
    });
    return pending.empty();
  };
  std::map<std::string, int> converted;
  const auto count = [&](const std::string& line) {
    // Windows' buffer of notices may run full with the pass's own: the
    // folder is looked at again, after this line.
    if (line.rfind(kWatcherErrorPrefix, 0) == 0) return;
    EXPECT_EQ(line.rfind(kConvertedPrefix, 0), 0u) << line;
    ++converted[line.substr(kConvertedPrefix.size())];
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!allConverted() && std::chrono::steady_clock::now() < deadline) {
    std::string line;
    if (child_->readLine(&line, 100ms)) count(line);
  }
  // Whatever the loop still had to say comes before the line of one more save.
  const std::string lastLine = convertedLine(path("Charset/last.png"));
  saveByRename("Charset/last.png", pngWithColours(5));
  for (const std::string& line : linesUntil([&](const std::string& l) { return l == lastLine; })) {
    count(line);
  }
  EXPECT_EQ(converted[path("Charset/last.png")], 1);
  converted.erase(path("Charset/last.png"));
  for (const std::string& p : saved) EXPECT_EQ(converted[p], 1) << p;
  for (const auto& [p, times] : converted) {
    EXPECT_TRUE(saved.count(p) || savedAgain.count(p)) << p << " was converted again";
    EXPECT_EQ(times, 1) << p;
  }
  for (const auto& [rel, bytes] : expected) EXPECT_EQ(contents(rel), bytes) << rel;
}

// A folder moved away and back (a checkout, a restore) is watched again, and
// what was saved into it meanwhile is converted.
TEST_F(WatchTest, AFolderMovedAwayAndBackIsWatchedAgain) {
  start({"Charset", "Picture"});
  const fs::path charset = dir_.path() / "Charset", away = dir_.path() / "Charset.away";
  fs::rename(charset, away);
  EXPECT_EQ(nextLine(), folderGoneLine(path("Charset")));
  test::writeFile(away / "meanwhile.png", pngWithColours(40));
  expectNothingBefore("Picture/alive.png");
  fs::rename(away, charset);
  EXPECT_EQ(nextLine(), folderBackLine(path("Charset")));
  EXPECT_EQ(nextLine(), convertedLine(path("Charset/meanwhile.png")));
  expectNothingBefore("Charset/last.png");
}

// A save written in pieces with pauses between them is converted once it is
// whole, without a line about the pieces.
TEST_F(WatchTest, ASlowSaveIsConvertedOnceWhole) {
  start({"Charset"});
  const Bytes image = test::encodeSample(test::makeCharset(3));
  ASSERT_GT(image.size(), 4 * 512u);
  {
    std::ofstream out(dir_.path() / "Charset/slow.png", std::ios::binary);
    for (size_t at = 0; at < image.size(); at += 512) {
      // The pace of the save, not a wait for the program.
      if (at > 0) std::this_thread::sleep_for(100ms);
      out.write(reinterpret_cast<const char*>(image.data() + at),
                std::streamsize(std::min<size_t>(512, image.size() - at)));
      out.flush();
    }
  }
  EXPECT_EQ(nextLine(), convertedLine(path("Charset/slow.png")));
  expectNothingBefore("Charset/last.png");
  EXPECT_EQ(contents("Charset/slow.png"), test::convertedBytes(image).value());
}

}  // namespace
}  // namespace quillmere::clitest
