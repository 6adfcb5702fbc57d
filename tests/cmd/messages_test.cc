#include "messages.h"

#include <gtest/gtest.h>

#include <string>

#include "program_lines.h"

namespace quillmere {
namespace {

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
