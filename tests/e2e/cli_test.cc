// The built program, end to end: exact standard error and exit status.
#include <algorithm>
#include <chrono>
#include <optional>

#include "cli_fixture.h"
#include "platform/folder_lock.h"

namespace quillmere::clitest {
namespace {

const char kSep = sys::kPathSep;

TEST_F(CliTest, WithoutAFolderShowsHelpAndWaits) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-fix"}, {"-debug", "--"}}) {
    ProcessResult r = run(args);  // standard input closed
    EXPECT_EQ(r.stderrText, kHelpText);
    EXPECT_EQ(r.exitStatus, 0);
  }
  // One line, or one longer than the program reads, ends the wait too.
  EXPECT_EQ(run({}, "\n").exitStatus, 0);
  EXPECT_EQ(run({}, std::string(200 * 1024, 'x')).exitStatus, 0);
}

TEST_F(CliTest, OptionErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string errorLine;  // empty: the usage listing alone
    int status;
  } cases[] = {
      {{"-h"}, "", 0},
      {{"--help", "game"}, "", 0},
      {{"-x", path()}, "flag provided but not defined: -x\n", 2},
      {{"-fix=maybe", path()}, "invalid boolean value \"maybe\" for -fix: parse error\n", 2},
      {{"---fix"}, "bad flag syntax: ---fix\n", 2},
#ifdef _WIN32
      // The way Windows programs are asked for help, as the first argument.
      {{"/?"}, "", 0},
      {{"/?", path()}, "", 0},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ProcessResult r = run(c.args);
    std::string program = programShown(r.stderrText);
    EXPECT_TRUE(program.find("quillmere") != std::string::npos) << program;
    EXPECT_EQ(r.stderrText, c.errorLine + usageFor(program));
    EXPECT_EQ(r.exitStatus, c.status);
  }
}

TEST_F(CliTest, ProjectChecks) {
  fs::remove(dir_.path() / "RPG_RT.exe");
  folder("empty");
  const std::string runtime = path("empty") + kSep + "RPG_RT.exe";
  struct Case {
    std::string project;
    std::string line;
  } cases[] = {
      {path("missing"), "File or folder does not exist."},
      {path("missing/deeper"), "File or folder does not exist."},
      {path("empty"), test::runtimeMissingLine(runtime)},
      // The separators at its end are dropped.
      {path("empty") + kSep + kSep, test::runtimeMissingLine(runtime)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.project);
    ProcessResult r = run({"-fix", c.project});
    EXPECT_EQ(r.stderrText, c.line + "\n");
    EXPECT_EQ(r.exitStatus, 1);
  }
}

// The first argument decides: a folder is a game project, with its engine or
// with its database alone, however many separators end its path; a file is
// the first of the files to fix, as Explorer passes the files dropped onto
// the program. A file is fixed under the lock of the project it lies in, or
// else of its folder.
TEST_F(CliTest, ArgumentForms) {
  test::ScopedTempDir outside;
  const std::string a = path("Charset/a.png"), b = path("Picture/sub/b.PNG");
  const std::string c = path("kept/Charset/c.png"), d = outside.str("d.png");
  const std::string notes = path("notes.txt"), kept = path("kept");
  folder("Charset");
  const std::string missing = path("Charset/missing.png");
  const std::string missingReason = sys::lstatPath(missing).err.message();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string lockHeld;  // a folder another quillmere works on, if any
    std::string expected;
    std::vector<std::string> convertedFiles;
    int status = 0;
  } cases[] = {
      {"one file", {a}, "", converted(a), {a}},
      {"several files, in their order", {b, a}, "", converted(b) + converted(a), {b, a}},
      {"a file that is no PNG file",
       {notes},
       "",
       skipped(notes, test::kNotAPngFile) + kNoFilesConverted,
       {}},
      {"the files left alone come first",
       {a, notes, path("Charset"), missing},
       "",
       skipped(notes, test::kNotAPngFile) + skipped(path("Charset"), test::kNotARegularFile) +
           skipped(missing, missingReason) + converted(a),
       {a}},
      {"a file outside any project", {d}, "", converted(d), {d}},
      {"a file outside, while the project is worked on", {d}, path(), converted(d), {d}},
      {"a file in a project that is worked on",
       {a},
       path(),
       test::anotherInstanceLine(path()) + "\n",
       {},
       1},
      {"a file deeper in it", {b}, path(), test::anotherInstanceLine(path()) + "\n", {}, 1},
      {"a file outside, its folder worked on",
       {a, d},
       outside.str(),
       test::anotherInstanceLine(outside.str()) + "\n",
       {},
       1},
      {"a project with its database alone", {"-fix", kept}, "", converted(c), {c}},
      {"separators at the end of a project's path",
       {"-fix", kept + kSep + kSep},
       "",
       converted(c),
       {c}},
#ifdef _WIN32
      // A doubled separator after \\?\ names no folder.
      {"\\\\?\\ and a separator at the end",
       {"-fix", "\\\\?\\" + kept + "\\"},
       "",
       converted("\\\\?\\" + c),
       {c}},
      {"a file by \\\\?\\", {"\\\\?\\" + a}, "", converted("\\\\?\\" + a), {a}},
#endif
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (const std::string& png : {a, b, c, d}) {
      fs::create_directories(fs::u8path(png).parent_path());
      test::writeFile(fs::u8path(png), pngWithColours(3));
    }
    file("notes.txt", {});
    file("kept/rpg_rt.LDB", {});
    std::optional<sys::FolderLock> lock;
    if (!k.lockHeld.empty()) {
      Result<sys::FolderLock> taken = sys::FolderLock::take(k.lockHeld);
      ASSERT_TRUE(taken && taken->held());
      lock = std::move(taken).value();
    }
    ProcessResult r = run(k.args);
    EXPECT_EQ(r.stderrText, k.expected);
    EXPECT_EQ(r.exitStatus, k.status);
    for (const std::string& png : {a, b, c, d}) {
      const bool isConverted = std::find(k.convertedFiles.begin(), k.convertedFiles.end(), png) !=
                               k.convertedFiles.end();
      EXPECT_EQ(test::readFile(fs::u8path(png)) != pngWithColours(3), isConverted) << png;
    }
  }
}

// A file given alone is fixed as the pass fixes it in its folder: in one
// named System, a 160 x 80 image is a System set, whose transparent colour
// is that of its arrows' corner, (128, 0).
TEST_F(CliTest, AFileGivenAloneIsFixedAsItsFolderHasIt) {
  Bytes rgba;
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 160; ++x) {
      rgba.insert(rgba.end(), {uint8_t(x == 128 && y == 0 ? 200 : 10), 20, 30, 255});
    }
  }
  const Bytes set = test::makeRgbaPng(160, 80, rgba);
  file("system/set.png", set);
  file("Picture/set.png", set);
  ProcessResult r = run({path("system/set.png"), path("Picture/set.png")});
  EXPECT_EQ(r.stderrText, converted(path("system/set.png")) + converted(path("Picture/set.png")));
  // Entry 0 of PLTE, which follows the signature and IHDR.
  const auto entryZero = [&](const std::string& relative) {
    Bytes png = contents(relative);
    return png.size() > 44 ? Bytes(png.begin() + 41, png.begin() + 44) : Bytes{};
  };
  EXPECT_EQ(entryZero("system/set.png"), (Bytes{200, 20, 30}));
  EXPECT_EQ(entryZero("Picture/set.png"), (Bytes{10, 20, 30}));
}

TEST_F(CliTest, ProjectWithoutAssetFolders) {
  ProcessResult r = run({"-fix", path()});
  EXPECT_EQ(r.stderrText, kNoFilesConverted);
  EXPECT_EQ(r.exitStatus, 0);
}

// A walk that fails ends the program before any file is touched, even those
// collected from the folders walked before it.
TEST_F(CliTest, AssetNameThatIsAFile) {
  const Bytes png = pngWithColours(3);
  file("Charset/a.png", png);
  file("Picture", {});
  for (const std::string& project : {path(), path() + kSep}) {
    SCOPED_TRACE(project);
    ProcessResult r = run({"-fix", project});
    EXPECT_EQ(r.stderrText, "Cannot find \"" + path("Picture") +
                                "\", err: cannot Walk non-directory: " + path("Picture") + "\n");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(contents("Charset/a.png"), png);
  }
}

// The extension in any case: Windows, and the runtime on it, ignore case.
TEST_F(CliTest, CollectsOnlyRegularPngFilesDepthFirst) {
  file("Charset/a.png", pngWithColours(3));
  file("Charset/sub/b.png", pngWithColours(4));
  file("Charset/c.PNG", pngWithColours(5));
  file("Charset/d.Png", pngWithColours(5));
  file("Charset/x.PNG/hero", pngWithColours(5));
  file("Charset/f.pngx", pngWithColours(5));
  // A temporary name with no image beside it is left alone.
  file("Charset/e.png.afterVeskFix", kNotPng);

  // Listing order: the order the system gives, depth first.
  std::string expected;
  for (const auto& entry : fs::directory_iterator(dir_.path() / "Charset")) {
    std::string name = entry.path().filename().string();
    if (name == "a.png" || name == "c.PNG" || name == "d.Png") {
      expected += converted(path("Charset/" + name));
    }
    if (name == "sub") expected += converted(path("Charset/sub/b.png"));
  }
  ProcessResult r = run({"-fix", path()});
  EXPECT_EQ(r.stderrText, expected);
  EXPECT_EQ(r.exitStatus, 0);
  for (const char* image :
       {"Charset/a.png", "Charset/sub/b.png", "Charset/c.PNG", "Charset/d.Png"}) {
    EXPECT_TRUE(isPaletted(image)) << image;
  }
  EXPECT_FALSE(isPaletted("Charset/x.PNG/hero"));
  EXPECT_FALSE(isPaletted("Charset/f.pngx"));
  EXPECT_EQ(contents("Charset/e.png.afterVeskFix"), kNotPng);
}

// Every folder the runtime loads images from, walked in the table's order.
TEST_F(CliTest, EveryAssetFolderIsWalkedInTableOrder) {
  std::string expected;
  for (const char* name : {"Charset", "Chipset", "FaceSet", "Panorama", "Picture", "Monster",
                           "System", "Backdrop", "Battle2", "BattleCharSet", "BattleWeapon",
                           "Frame", "System2", "Battle", "GameOver", "Title"}) {
    file(std::string(name) + "/a.png", pngWithColours(3));
    expected += converted(path(std::string(name) + "/a.png"));
  }
  // No images are loaded from these.
  for (const char* name : {"Movie", "Music", "Sound"})
    file(std::string(name) + "/a.png", pngWithColours(3));
  ProcessResult r = run({"-fix", path()});
  EXPECT_EQ(r.stderrText, expected);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_FALSE(isPaletted("Movie/a.png"));
}

// An interrupted fix of a file named in upper case left its temporary names
// built on that name.
TEST_F(CliTest, UpperCaseNameRestoredFromItsBackup) {
  file("FaceSet/Face1.PNG.beforeVeskFix", pngWithColours(40));
  file("FaceSet/Face1.PNG.afterVeskFix", kNotPng);
  ProcessResult r = run({"-fix", path()});
  EXPECT_EQ(r.stderrText,
            restored(path("FaceSet/Face1.PNG")) + converted(path("FaceSet/Face1.PNG")));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_TRUE(isPaletted("FaceSet/Face1.PNG"));
  EXPECT_FALSE(fs::exists(dir_.path() / "FaceSet/Face1.PNG.beforeVeskFix"));
  EXPECT_FALSE(fs::exists(dir_.path() / "FaceSet/Face1.PNG.afterVeskFix"));
}

TEST_F(CliTest, TrailingSeparatorStillGivesNormalisedPaths) {
  file("Charset/a.png", pngWithColours(3));
  ProcessResult r = run({"-fix", path() + kSep});
  EXPECT_EQ(r.stderrText, converted(path("Charset/a.png")));
  EXPECT_EQ(r.exitStatus, 0);
}

TEST_F(CliTest, FailuresAreReportedBeforeTheConvertedFiles) {
  // One folder each, so that the order is the asset table's: Charset,
  // Chipset, FaceSet, Panorama, Picture, Monster.
  file("Charset/bad.png", kNotPng);
  file("Chipset/good.png", pngWithColours(200));
  file("FaceSet/many.png", pngWithColours(300));
  file("Panorama/done.png", palettedPng());
  file("Picture/also.png", pngWithColours(256));
  // 257 reds at alpha 200: fewer colours premultiplied, each of which reads
  // back otherwise, and more than a palette holds as stored.
  Bytes faint;
  for (int x = 0; x < 257; ++x) faint.insert(faint.end(), {uint8_t(x), uint8_t(x / 256), 0, 200});
  file("Monster/faint.png", test::makeRgbaPng(257, 1, faint));
  ProcessResult r = run({"-fix", path()});
  EXPECT_EQ(
      r.stderrText,
      skipped(path("Charset/bad.png"), "png: invalid format: not a PNG file") +
          skipped(path("FaceSet/many.png"), "Palette size is 300, which is too big") +
          test::tooManyColors(300) +
          skipped(path("Monster/faint.png"), "source and destination do not match at pixel: 3x0") +
          test::partlyTransparentPixelLine(3, 0) + "\n" + converted(path("Chipset/good.png")) +
          converted(path("Picture/also.png")));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(contents("FaceSet/many.png"), pngWithColours(300));
  EXPECT_EQ(contents("Panorama/done.png"), palettedPng());
}

TEST_F(CliTest, AllPalettedProject) {
  file("Charset/a.png", palettedPng());
  file("System/b.png", palettedPng());
  ProcessResult r = run({"-fix", path()});
  EXPECT_EQ(r.stderrText, kNoFilesConverted);
  EXPECT_EQ(r.exitStatus, 0);
}

// "-fix" after the folder is a second positional argument: the program goes
// on to watch the folders after the pass.
TEST_F(CliTest, OptionAfterTheFolderIsIgnored) {
  file("Charset/a.png", pngWithColours(3));
  test::ChildProcess child(QUILLMERE_EXE, {path(), "-fix"});
  std::string line;
  ASSERT_TRUE(child.readLine(&line, std::chrono::seconds(10)));
  EXPECT_EQ(line, convertedLine(path("Charset/a.png")));
  ASSERT_TRUE(child.readLine(&line, std::chrono::seconds(10)));
  EXPECT_EQ(line, kWaitingLine);
  ASSERT_TRUE(child.readLine(&line, std::chrono::seconds(10)));
  EXPECT_EQ(line, watchedFolderLine("Charset"));
}

// The sample game of the README: every outcome of the pass once.
TEST_F(CliTest, SampleGame) {
  fs::copy(fs::path(QUILLMERE_TEST_DATA) / "../../samples/game", dir_.path(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  std::string skips, panoramaConverted;
  for (const auto& entry : fs::directory_iterator(dir_.path() / "Panorama")) {
    std::string name = entry.path().filename().string();
    if (name == "sky.png") panoramaConverted = converted(path("Panorama/sky.png"));
    if (name == "sunset.png") {
      skips += skipped(path("Panorama/sunset.png"), "Palette size is 1395, which is too big") +
               test::tooManyColors(1395);
    }
  }
  ProcessResult r = run({"-fix", path()});
  EXPECT_EQ(r.stderrText,
            skipped(path("FaceSet/faces.png"), "Palette size is 523, which is too big") +
                test::tooManyColors(523) + skips + converted(path("Charset/hero.png")) +
                converted(path("Chipset/world.png")) + panoramaConverted +
                converted(path("Picture/title.png")));
  EXPECT_EQ(r.exitStatus, 0);
}

}  // namespace
}  // namespace quillmere::clitest
