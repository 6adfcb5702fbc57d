#include "messages.h"

#include <gtest/gtest.h>

#include <string>

#include "program_lines.h"

namespace quillmere {
namespace {

TEST(MessagesTest, ControlCharactersArePrintedAsEscapes) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"Charset/hero.png", "Charset/hero.png"},
      {"a\nConverted file to 8-bit PNG: forged.png", "a\\nConverted file to 8-bit PNG: forged.png"},
      {"tab\there", "tab\\there"},
      {"cr\rbell\aesc\x1b[31m", "cr\\x0dbell\\x07esc\\x1b[31m"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      // Everything else as it is: backslashes, spaces, UTF-8, bytes that are
      // no UTF-8.
      {"C:\\ゲーム 制作\\Charset\\主人公.png", "C:\\ゲーム 制作\\Charset\\主人公.png"},
      {"\x80\xff", "\x80\xff"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(msg::printable(c.text), c.shown) << c.shown;
}

// The paths and reasons of the lines go through it, whichever line they are
// in; texts of the program's own keep their line ends.
TEST(MessagesTest, LinesShowPathsAndReasonsPrintable) {
  const std::string path = "Picture/a\nb.png";
  const Error err = Error::plain("open Picture/a\nb.png: No such file or directory");
  const std::string shownErr = "open Picture/a\\nb.png: No such file or directory";
  const std::string shownPath = "Picture/a\\nb.png";
  EXPECT_EQ(msg::skippingFile(path, err), test::skippingLine(shownPath, shownErr));
  EXPECT_EQ(msg::convertedFile(path), test::convertedLine(shownPath));
  EXPECT_EQ(msg::changedFileFailed(path, err), test::changedFileFailedLine(shownPath, shownErr));
  EXPECT_EQ(msg::unableToFix(path, err), test::unableToFixLine(shownPath, shownErr));
  EXPECT_EQ(msg::restoredFile(path), test::restoredLine(shownPath));
  EXPECT_EQ(msg::walkFailed("G/Pic\tture", err), "Cannot find \"G/Pic\\tture\", err: " + shownErr);
  EXPECT_EQ(msg::watchedFolder("Pic\nture"), test::watchedFolderLine("Pic\\nture"));
  EXPECT_EQ(msg::folderBack("G/Pic\nture"), test::folderBackLine("G/Pic\\nture"));
  EXPECT_EQ(msg::watcherError(err), test::watcherErrorLine(shownErr));
  EXPECT_EQ(msg::kWaitingForChanges.back(), '\n');
}

}  // namespace
}  // namespace quillmere
