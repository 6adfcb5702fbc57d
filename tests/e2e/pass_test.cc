// The built program's pass with faults injected: a file saved again while it
// is being converted, or still open for writing in another program, a folder
// that cannot be flushed, and the new file's name. The pass's units, over
// made-up files in-process, are in tests/cmd/pass_test.cc.
#include "cli_fixture.h"

namespace quillmere::clitest {
namespace {

// The look before the move is made to find the file changed: three more
// attempts at once, then the file is skipped.
TEST_F(CliTest, AFileSavedAgainWhileConvertedIsTriedAgainAtOnce) {
  file("Charset/three.png", pngWithColours(40));
  file("Chipset/four.png", pngWithColours(40));
  ProcessResult r =
      test::runProcess(QUILLMERE_FAULTY_EXE, {"-fix", path()}, {},
                       {{"QUILLMERE_FAULTS", "Version:three.png:3:fail;Version:four.png:4:fail"}});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.stderrText,
            skipped(path("Chipset/four.png"),
                    path("Chipset/four.png") + " changed while it was being converted") +
                converted(path("Charset/three.png")));
  EXPECT_TRUE(isPaletted("Charset/three.png"));
  EXPECT_FALSE(isPaletted("Chipset/four.png"));
}

// Saved anew, larger, between the pass's look at its header and its
// conversion (the rules swap the larger file in at the conversion's open):
// the file asks for its new cost as it is decoded, and is converted as it is
// then.
TEST_F(CliTest, AFileSavedLargerAfterItsLookIsConvertedAsItIsThen) {
  // Bands of 32 rows, 32 colours.
  Bytes rgba(size_t(4) << 20, 255);
  for (size_t i = 0; i < (size_t(1) << 20); ++i) rgba[4 * i] = uint8_t(i / 1024 / 32 * 8);
  const Bytes large = test::makeRgbaPng(1024, 1024, rgba);
  std::string faults;
  for (const char* name : {"Charset/a.png", "Chipset/b.png", "Picture/c.png"}) {
    file(name, pngWithColours(20));
    file(std::string(name) + ".large", large);
    const std::string suffix = fs::path(name).filename().string();
    faults += "OpenRead:" + suffix + ":1:sleep=1;OpenRead:" + suffix + ":1:swap=.large;";
  }
  ProcessResult r =
      test::runProcess(QUILLMERE_FAULTY_EXE, {"-fix", path()}, {}, {{"QUILLMERE_FAULTS", faults}});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.stderrText, converted(path("Charset/a.png")) + converted(path("Chipset/b.png")) +
                              converted(path("Picture/c.png")));
  for (const char* name : {"Charset/a.png", "Chipset/b.png", "Picture/c.png"}) {
    EXPECT_TRUE(isPaletted(name)) << name;
    EXPECT_EQ(test::readBE32(contents(name).data() + 16), 1024u) << name;  // IHDR's width
  }
}

// A file another program still has open for writing waits until the
// others are done, then is tried once more: converted if it was let go,
// else skipped, its line after the others'. The fault plays the holder.
TEST_F(CliTest, AFileStillBeingWrittenIsTriedAgainAfterTheOthers) {
  file("Charset/late.png", pngWithColours(20));
  file("Chipset/held.png", pngWithColours(30));
  file("FaceSet/many.png", pngWithColours(300));
  file("Picture/also.png", pngWithColours(40));
  ProcessResult r = test::runProcess(
      QUILLMERE_FAULTY_EXE, {"-fix", path()}, {},
      {{"QUILLMERE_FAULTS", "WriterCheck:late.png:1:fail;WriterCheck:held.png:*:fail"}});
  const std::string held = path("Chipset/held.png");
  EXPECT_EQ(r.stderrText,
            skipped(path("FaceSet/many.png"), "Palette size is 300, which is too big") +
                test::tooManyColors(300) +
                skipped(held, held + " is open for writing in another program") +
                converted(path("Charset/late.png")) + converted(path("Picture/also.png")));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(contents("Chipset/held.png"), pngWithColours(30));
}

// The new names are made durable once per folder, before they are reported.
TEST_F(CliTest, AFolderThatCannotBeFlushedIsReported) {
  file("Charset/a.png", pngWithColours(40));
  file("Charset/b.png", pngWithColours(41));
  file("Chipset/c.png", pngWithColours(42));
  ProcessResult r = test::runProcess(QUILLMERE_FAULTY_EXE, {"-fix", path()}, {},
                                     {{"QUILLMERE_FAULTS", "SyncFolder:Charset:*:fail"}});
  EXPECT_EQ(r.exitStatus, 0);
  const std::string first = r.stderrText.substr(0, r.stderrText.find('\n') + 1);
  EXPECT_EQ(first, folderNotDurableLine("sync " + path("Charset") + ": injected fault") + "\n");
  // Each converted file is still listed, after that line.
  for (const char* f : {"Charset/a.png", "Charset/b.png", "Chipset/c.png"}) {
    EXPECT_NE(r.stderrText.find(converted(path(f))), std::string::npos) << f;
  }
}

// The new file's name is the image's name as it is, with the suffix added.
TEST_F(CliTest, TheNewFileIsNamedAfterTheImageAsItIs) {
  file("FaceSet/Face2.PNG", pngWithColours(40));
  ProcessResult r =
      test::runProcess(QUILLMERE_FAULTY_EXE, {"-fix", path()}, {},
                       {{"QUILLMERE_FAULTS", "Create:Face2.PNG.afterVeskFix:1:fail"}});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.stderrText,
            skipped(path("FaceSet/Face2.PNG"),
                    "open " + path("FaceSet/Face2.PNG.afterVeskFix") + ": injected fault") +
                kNoFilesConverted);
  EXPECT_FALSE(isPaletted("FaceSet/Face2.PNG"));
}

}  // namespace
}  // namespace quillmere::clitest
