// The initial pass of the built program: what it does with a file that is
// saved again while it is being converted.
#include "cli_fixture.h"

namespace quillmere::clitest {
namespace {

// The look before the move is made to find the file changed: three more
// attempts at once, then the file is skipped.
TEST_F(CliTest, AFileSavedAgainWhileConvertedIsTriedAgainAtOnce) {
  file("Charset/three.png", pngWithColours(40));
  file("Chipset/four.png", pngWithColours(40));
  ProcessResult r = testing::runProcess(
      QUILLMERE_FAULTY_EXE, {"-fix", path()}, {},
      {{"QUILLMERE_FAULTS", "Version:three.png:3:fail;Version:four.png:4:fail"}});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.stderrText,
            skipped(path("Chipset/four.png"),
                    path("Chipset/four.png") + " changed while it was being converted") +
                converted(path("Charset/three.png")));
  EXPECT_TRUE(isPaletted("Charset/three.png"));
  EXPECT_FALSE(isPaletted("Chipset/four.png"));
}

}  // namespace
}  // namespace quillmere::clitest
