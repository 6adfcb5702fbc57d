// What a fix ended half-way leaves behind is finished or undone by the next
// start: one pass over each state, also with the restore's rename failing.
#include <filesystem>

#include "cli_fixture.h"
#include "converted.h"

namespace quillmere::clitest {
namespace {

// What lies under a name.
enum class Is { Absent, Original, Converted, Partial, OtherImage, Folder, Link };

// One row of the table: what lies under each of the three names before the pass and what must lie
// there after it. The two flags choose the lines the pass is expected to print.
struct LeftoverCase {
  const char* name;
  Is image, newFile, backup;  // before the pass
  Is imageAfter, newFileAfter, backupAfter;
  // Where this is false, the run with the rename fault must end exactly as the run without it.
  bool restored;   // a restore is attempted
  bool converted;  // and the pass then converts the image
};

// The columns follow the struct: image, new file and backup before, the same three after, then
// restored and converted.
constexpr LeftoverCase kCases[] = {
    // Ended between the two renames: the original goes back and is fixed.
    {"MissingWithBackupAndNewFile", Is::Absent, Is::Converted, Is::Original, Is::Converted,
     Is::Absent, Is::Absent, true, true},
    {"MissingWithBackupOnly", Is::Absent, Is::Absent, Is::Original, Is::Converted, Is::Absent,
     Is::Absent, true, true},
    // Ended while writing the new file: the image is fixed again.
    {"WholeWithHalfWrittenNewFile", Is::Original, Is::Partial, Is::Absent, Is::Converted,
     Is::Absent, Is::Absent, false, true},
    // Ended just before deleting the backup.
    {"ConvertedWithItsBackup", Is::Converted, Is::Absent, Is::Original, Is::Converted, Is::Absent,
     Is::Absent, false, false},
    // Which copy the user wants cannot be told.
    {"WholeWithABackupOfOtherPixels", Is::Converted, Is::Absent, Is::OtherImage, Is::Converted,
     Is::Absent, Is::OtherImage, false, false},
    {"MissingWithAFolderAsBackup", Is::Absent, Is::Absent, Is::Folder, Is::Absent, Is::Absent,
     Is::Folder, false, false},
#ifndef _WIN32
    {"MissingWithALinkAsBackup", Is::Absent, Is::Absent, Is::Link, Is::Absent, Is::Absent, Is::Link,
     false, false},
#endif
};

class RecoveryTest : public CliTest, public ::testing::WithParamInterface<LeftoverCase> {
 protected:
  const Bytes original_ = pngWithColours(40);
  // Built from original_, so it must stay declared after it: members are initialised in
  // declaration order.
  const Bytes converted_ = test::convertedBytes(original_).value();
  const Bytes other_ = pngWithColours(41);

  // Absent removes nothing, so the caller has to start from an empty folder.
  void put(const std::string& relative, Is what) {
    switch (what) {
      case Is::Absent:
        break;
      case Is::Original:
        file(relative, original_);
        break;
      case Is::Converted:
        file(relative, converted_);
        break;
      case Is::Partial:
        // The first 40 bytes stand for a write cut short; expectIs checks a Partial by that size
        // alone.
        file(relative, Bytes(converted_.begin(), converted_.begin() + 40));
        break;
      case Is::OtherImage:
        file(relative, other_);
        break;
      case Is::Folder:
        folder(relative);
        break;
      case Is::Link:
        // The link's target lies in the project's root, outside Charset, so clearing that folder
        // between rounds removes the link and not the target.
        file("elsewhere.png", original_);
        fs::create_symlink(dir_.path() / "elsewhere.png", dir_.path() / relative);
        break;
    }
  }

  void expectIs(const std::string& relative, Is what) {
    SCOPED_TRACE(relative);
    const fs::path p = dir_.path() / relative;
    // The status of the name itself: following a link would report its target, and a Link would
    // pass for a regular file.
    const fs::file_status status = fs::symlink_status(p);
    switch (what) {
      case Is::Absent:
        EXPECT_FALSE(fs::exists(status));
        return;
      case Is::Folder:
        EXPECT_TRUE(fs::is_directory(status));
        return;
      case Is::Link:
        EXPECT_TRUE(fs::is_symlink(status));
        return;
      default:
        break;
    }
    // Ends only this helper, before the contents of something that is no regular file are read;
    // the test itself goes on.
    ASSERT_TRUE(fs::is_regular_file(status));
    const Bytes now = contents(relative);
    switch (what) {
      case Is::Original:
        EXPECT_TRUE(now == original_);
        break;
      case Is::Converted:
        // Byte for byte, so the program's output must equal what test::convertedBytes makes of the
        // same original.
        EXPECT_TRUE(now == converted_);
        break;
      case Is::OtherImage:
        EXPECT_TRUE(now == other_);
        break;
      case Is::Partial:
        EXPECT_EQ(now.size(), 40u);
        break;
      default:
        break;
    }
  }
};

TEST_P(RecoveryTest, OnePassFinishesOrLeavesAlone) {
  const LeftoverCase& c = GetParam();
  for (bool restoreFails : {false, true}) {
    SCOPED_TRACE(restoreFails ? "the restore's rename fails" : "every step succeeds");
    // Both rounds share one project folder: without this the second would start from the first
    // one's results.
    fs::remove_all(dir_.path() / "Charset");
    folder("Charset");
    const std::string image = "Charset/a.png", newFile = image + ".afterVeskFix",
                      backup = image + ".beforeVeskFix";
    put(image, c.image);
    put(newFile, c.newFile);
    put(backup, c.backup);

    ProcessResult r = test::runProcess(
        QUILLMERE_FAULTY_EXE, {"-fix", path()}, {},
        {{"QUILLMERE_FAULTS", restoreFails ? "Rename:a.png.beforeVeskFix:1:fail" : ""}});
    EXPECT_EQ(r.exitStatus, 0);
    std::string expected;
    // A failed restore leaves all three names as they were and the exit status 0. For
    // MissingWithBackupAndNewFile the image stays absent, with the converted new file and the
    // original backup still beside it.
    if (c.restored && restoreFails) {
      expected =
          skipped(path(image), "rename " + path(backup) + ": injected fault") + kNoFilesConverted;
      expectIs(image, c.image);
      expectIs(newFile, c.newFile);
      expectIs(backup, c.backup);
    } else {
      // The restore's line comes before the conversion's. MissingWithBackupOnly expects both;
      // ConvertedWithItsBackup expects only kNoFilesConverted, though its backup is gone
      // afterwards.
      if (c.restored) expected += restored(path(image));
      expected += c.converted ? converted(path(image)) : kNoFilesConverted;
      expectIs(image, c.imageAfter);
      expectIs(newFile, c.newFileAfter);
      expectIs(backup, c.backupAfter);
    }
    // The whole output is compared, so an unexpected extra line fails too.
    EXPECT_EQ(r.stderrText, expected);
  }
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(EachLeftover, RecoveryTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmere::clitest
