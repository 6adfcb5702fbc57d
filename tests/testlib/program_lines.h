// The program's lines as the tests expect them, written out here rather than
// taken from the program's own message table, so that a changed line fails a
// test. The ...Line forms are one line without its line end, as a test reads
// lines one at a time; converted(), skipped(), restored() and
// kNoFilesConverted are the lines as standard error holds them, ended.
#pragma once

#include <string>

namespace quillmere::test {

// Without a project folder: the help text, then the wait for a key.
inline const std::string kHelpText =
    "\n"
    "quillmere is a tool for auto-fixing PNG files so they work in RPG Maker. It will \"watch\" "
    "an RPG Maker project folder for changes and automatically convert PNG files to an 8-bit PNG "
    "(if they do not exceed 256 colors)\n"
    "\n"
    "How it works\n"
    "-------------------------\n"
    "If your PNG files are not already an 8-bit PNG, it will attempt to convert any PNG format "
    "to an 8-bit PNG by:\n"
    "- Iterating over every pixel and building up a palette of colors\n"
    "- Transparent pixels stay transparent; in an image without any, the transparent colour is "
    "the one the file had before, else the top-left corner's (a Chipset's transparent tile, a "
    "System set's arrow corner)\n"
    "\n"
    "If your PNG file exceeds 256 colors, it will give up on the conversion process and do "
    "nothing.\n"
    "\n"
    "How to use (beginners)\n"
    "-------------------------\n"
    "First, make sure you *backup* your RPG Maker project files to avoid any images becoming "
    "corrupted, then to use this drag your RPG Maker folder onto this exe file.\n"
    "\n"
    "How to use (nerds)\n"
    "-------------------------\n"
    "quillmere <file_or_folder>\n"
    "\t\n"
    "Why does this tool exist?\n"
    "-------------------------\n"
    "This tool exists so that users can work in paint tools they're comfortable in without "
    "needing to think about managing their palette (until they exceed the max 256 colors that "
    "is!).\n"
    "\n"
    "Press any key to close\n";

inline std::string usageFor(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -debug\n"
         "    \tthis flag to get additional debugging information\n"
         "  -fix\n"
         "    \tthis flag will only run the fixing tool once and won't watch the directory\n";
}

// The start and the pass.
inline const std::string kConvertedPrefix = "Converted file to 8-bit PNG: ";
inline const std::string kSkippingPrefix = "Skipping file: ";
inline const std::string kNoFilesConvertedLine = "No files converted.";

inline std::string convertedLine(const std::string& path) { return kConvertedPrefix + path; }
inline std::string skippingLine(const std::string& path, const std::string& error) {
  return kSkippingPrefix + path + ", error: " + error;
}
inline std::string restoredLine(const std::string& path) {
  return "Restored " + path + " from an interrupted fix";
}
inline std::string folderNotDurableLine(const std::string& error) {
  return "The files converted in a folder may not survive a power cut: " + error;
}

// Files given in place of a project folder: the reasons for those left alone.
inline const std::string kNotAPngFile = "not a PNG file: its name does not end in .png";
inline const std::string kNotARegularFile = "not a regular file";
inline std::string anotherInstanceLine(const std::string& folder) {
  return "Another quillmere is already working on this project: " + folder;
}
inline std::string runtimeMissingLine(const std::string& runtimePath) {
  return "Unable to find RPG_RT in given folder: " + runtimePath;
}

// The line after a file's failure line, in the pass and the watch, where the
// reason has a remedy in the paint program.
inline std::string tooManyColorsLine(long long colors) {
  return "The image has " + std::to_string(colors) +
         " colors and the game takes at most 256: reduce its colors in the paint program and "
         "save it again.";
}
inline std::string pixelLine(int x, int y, const std::string& remedy) {
  return "The pixel at x " + std::to_string(x) + ", y " + std::to_string(y) +
         " has a color 8 bits cannot store: " + remedy;
}
inline std::string sixteenBitPixelLine(int x, int y) {
  return pixelLine(x, y, "save the image with 8 bits per channel in the paint program.");
}
inline std::string partlyTransparentPixelLine(int x, int y) {
  return pixelLine(
      x, y, "make it fully opaque or fully transparent in the paint program and save it again.");
}

// The watch.
inline const std::string kWaitingLine = "Waiting for you to change files in asset folders:";
inline const std::string kWatcherErrorPrefix = "Watcher error: ";

inline std::string watchedFolderLine(const std::string& folderName) { return "- " + folderName; }
inline std::string changedFileFailedLine(const std::string& path, const std::string& error) {
  return "Failed to convert changed file: " + path + ", error: " + error;
}
inline std::string unableToFixLine(const std::string& path, const std::string& error) {
  return "Was unable to fix file: " + path + ", internal error: " + error;
}
inline std::string watcherErrorLine(const std::string& error) {
  return kWatcherErrorPrefix + error;
}
inline std::string folderGoneLine(const std::string& folderPath) {
  return "No longer watching " + folderPath +
         ": the folder was moved away or deleted; it is watched again once it is back";
}
inline std::string folderBackLine(const std::string& folderPath) {
  return "Watching " + folderPath + " again";
}
inline std::string folderNewLine(const std::string& folderPath) {
  return "Watching " + folderPath + ", a new asset folder";
}
inline std::string folderRefusedLine(const std::string& folderPath, const std::string& error) {
  return "Unable to watch " + folderPath + ": " + error +
         "; it is tried again when it changes and every minute";
}
inline std::string folderNowWatchedLine(const std::string& folderPath) {
  return "Watching " + folderPath + " now";
}
// The number as the line shows it: two for each retry.
inline std::string retriesLine(int shown) {
  return "(retries taken: " + std::to_string(shown) + ")";
}

// Ended, as standard error holds them.
inline const std::string kNoFilesConverted = kNoFilesConvertedLine + "\n";

inline std::string converted(const std::string& path) { return convertedLine(path) + "\n"; }
inline std::string skipped(const std::string& path, const std::string& error) {
  return skippingLine(path, error) + "\n";
}
inline std::string restored(const std::string& path) { return restoredLine(path) + "\n"; }
inline std::string tooManyColors(long long colors) { return tooManyColorsLine(colors) + "\n"; }

}  // namespace quillmere::test
