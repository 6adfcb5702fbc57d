#include "messages.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere {
namespace {

// The paths and reasons of the lines go through it, whichever line they are
// in; texts of the program's own keep their line ends.
TEST(MessagesTest, LinesShowPathsAndReasonsPrintable) {
  const std::string path = "Picture/a\nb.png";
  const Error err = Error::plain("open Picture/a\nb.png: No such file or directory");
  const std::string shownErr = "open Picture/a\\nb.png: No such file or directory";
  EXPECT_EQ(msg::skippingFile(path, err), "Skipping file: Picture/a\\nb.png, error: " + shownErr);
  EXPECT_EQ(msg::convertedFile(path), "Converted file to 8-bit PNG: Picture/a\\nb.png");
  EXPECT_EQ(msg::changedFileFailed(path, err),
            "Failed to convert changed file: Picture/a\\nb.png, error: " + shownErr);
  EXPECT_EQ(msg::unableToFix(path, err),
            "Was unable to fix file: Picture/a\\nb.png, internal error: " + shownErr);
  EXPECT_EQ(msg::restoredFile(path), "Restored Picture/a\\nb.png from an interrupted fix");
  EXPECT_EQ(msg::walkFailed("G/Pic\tture", err), "Cannot find \"G/Pic\\tture\", err: " + shownErr);
  EXPECT_EQ(msg::watchedFolder("Pic\nture"), "- Pic\\nture");
  EXPECT_EQ(msg::folderBack("G/Pic\nture"), "Watching G/Pic\\nture again");
  EXPECT_EQ(msg::watcherError(err), "Watcher error: " + shownErr);
  EXPECT_EQ(msg::kWaitingForChanges.back(), '\n');
}

}  // namespace
}  // namespace quillmere
