// An earlier version of an image kept under its backup name survives every
// following fix, in the pass and in the loop: a fix was interrupted between
// its two renames, the user saved the image anew, and the start kept the
// backup because its pixels differ.
#include <filesystem>

#include "converted.h"
#include "watch_fixture.h"

namespace quillmere::clitest {
namespace {

class KeptBackupTest : public WatchTest {
 protected:
  const Bytes earlier_ = pngWithColours(40);
  const Bytes saved_ = pngWithColours(41);

  // The interrupted fix's leftovers beside the image saved since.
  void interruptedThenSaved(const std::string& backupName) {
    file("Charset/" + backupName, earlier_);
    file("Charset/mage.png.afterVeskFix", test::convertedBytes(earlier_).value());
    file("Charset/mage.png", saved_);
  }

  // mage.png's error while its backup name is taken.
  std::string keptError() {
    return path("Charset/mage.png") +
           ".beforeVeskFix already exists: an earlier version is kept there; move it away to "
           "convert this file";
  }
};

TEST_F(KeptBackupTest, ThePassLeavesTheImageAndItsBackup) {
  interruptedThenSaved("mage.png.beforeVeskFix");
  // Twice: the kept backup holds against every start.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ProcessResult r = test::runProcess(QUILLMERE_EXE, {"-fix", path()});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.stderrText, skipped(path("Charset/mage.png"), keptError()) + kNoFilesConverted);
    EXPECT_TRUE(contents("Charset/mage.png") == saved_);
    EXPECT_TRUE(contents("Charset/mage.png.beforeVeskFix") == earlier_);
    EXPECT_FALSE(fs::exists(dir_.path() / "Charset/mage.png.afterVeskFix"));
  }
}

TEST_F(KeptBackupTest, TheLoopLeavesTheImageAndItsBackupUntilTheBackupIsMoved) {
  interruptedThenSaved("mage.png.beforeVeskFix");
  start({"Charset"}, {}, {},
        {skippingLine(path("Charset/mage.png"), keptError()), kNoFilesConvertedLine});
  saveByRename("Charset/mage.png", pngWithColours(42));
  EXPECT_EQ(nextLine(), changedFileFailedLine(path("Charset/mage.png"), keptError()));
  EXPECT_TRUE(contents("Charset/mage.png.beforeVeskFix") == earlier_);
  EXPECT_TRUE(contents("Charset/mage.png") == pngWithColours(42));

  // The user moves the earlier version away: the next save converts.
  fs::rename(dir_.path() / "Charset/mage.png.beforeVeskFix", dir_.path() / "earlier.png");
  touch("Charset/mage.png");
  EXPECT_EQ(nextLine(), convertedLine(path("Charset/mage.png")));
  EXPECT_TRUE(contents("earlier.png") == earlier_);
}

// Where names match ignoring case (Windows, a FAT volume), a backup spelt
// otherwise is the image's backup all the same. The start cannot restore it
// under its own spelling, which the image holds, and the pass keeps it.
TEST_F(KeptBackupTest, ABackupSpeltInOtherCaseIsKept) {
  if (!sys::kNamesIgnoreCase) GTEST_SKIP() << "names here are told apart by case";
  file("Charset/Mage.png.beforeVeskFix", earlier_);
  file("Charset/mage.png", saved_);
  ProcessResult r = test::runProcess(QUILLMERE_EXE, {"-fix", path()});
  EXPECT_EQ(r.exitStatus, 0);
  const std::string backup = path("Charset/Mage.png.beforeVeskFix");
  EXPECT_EQ(r.stderrText,
            skipped(path("Charset/Mage.png"),
                    "rename " + backup + " " + path("Charset/Mage.png") + ": the name is taken") +
                skipped(path("Charset/mage.png"), keptError()) + kNoFilesConverted);
  EXPECT_TRUE(contents("Charset/mage.png") == saved_);
  EXPECT_TRUE(contents("Charset/Mage.png.beforeVeskFix") == earlier_);

  start({"Charset"}, {}, {},
        {skippingLine(path("Charset/Mage.png"),
                      "rename " + backup + " " + path("Charset/Mage.png") + ": the name is taken"),
         skippingLine(path("Charset/mage.png"), keptError()), kNoFilesConvertedLine});
  saveByRename("Charset/mage.png", pngWithColours(42));
  EXPECT_EQ(nextLine(), changedFileFailedLine(path("Charset/mage.png"), keptError()));
  EXPECT_TRUE(contents("Charset/Mage.png.beforeVeskFix") == earlier_);
}

}  // namespace
}  // namespace quillmere::clitest
