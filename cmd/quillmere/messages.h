// Every text the front end prints or puts into an error of its own, in one
// place: the fixed lines as named texts, the others as small functions that
// fill in their paths, names and reasons. An error's part is its message text.
// The paths and reasons in a line go through printable() (text_escape.h), so that a name
// cannot end a line or forge one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quillmere/error.h"

namespace quillmere::msg {

// Start-up.

// Printed when no project folder is given; it begins and ends with a line
// break, so that it stands between a blank line and what follows.
extern const std::string_view kHelpText;
// A blank line, then the words: before waiting for a key, after the help
// text and after a fatal line in a console window of our own.
inline constexpr std::string_view kPressAnyKey = "\nPress any key to close";

inline constexpr std::string_view kOptionDebugHelp =
    "this flag to get additional debugging information";
inline constexpr std::string_view kOptionFixHelp =
    "this flag will only run the fixing tool once and won't watch the directory";

// The option parser's lines. The value is shown quoted (flags::quote).
std::string usageHeader(std::string_view programPath);
std::string usageOption(std::string_view name, std::string_view help);
std::string badFlagSyntax(std::string_view arg);
std::string flagNotDefined(std::string_view name);
std::string invalidBooleanValue(std::string_view quotedValue, std::string_view name);

// The project checks.
inline constexpr std::string_view kProjectMissing = "File or folder does not exist.";
std::string projectUnreadable(const Error& err);
std::string runtimeMissing(std::string_view rpgRuntimePath);
std::string anotherInstance(std::string_view projectPath);

// Files given instead of a project folder: the reason for one that is no PNG
// file by its name.
inline constexpr std::string_view kNotAPngFile = "not a PNG file: its name does not end in .png";

// The walks.
std::string walkNotADirectory(std::string_view root);
std::string walkFailed(std::string_view assetFolderPath, const Error& err);

// The leftovers of an interrupted fix, at the start.
std::string restoredFile(std::string_view path);
std::string restoreNameTaken(std::string_view backupPath, std::string_view path);

// The initial pass.
std::string skippingFile(std::string_view path, const Error& err);
std::string convertedFile(std::string_view path);
std::string folderNotDurable(const Error& err);
inline constexpr std::string_view kNoFilesConverted = "No files converted.";

// The line that follows a file's failure line where the reason has a remedy
// the user can apply in the paint program: too many colours, or a pixel whose
// colour 8 bits cannot store. Empty for any other reason.
std::string whatToDo(const Error& err);

// The file being fixed changed while it was being converted. When a newer
// file took its name after the changed one was moved aside, that one stays
// under backupPath.
std::string sourceChanged(std::string_view path);
std::string sourceChangedKeptAside(std::string_view path, std::string_view backupPath);

// The fix leaves a file alone: something lies under its backup name, or
// another program still has it open for writing.
std::string backupKept(std::string_view backupPath);
std::string stillWritten(std::string_view path);

// Memory ran out in the fix outside the library.
inline constexpr std::string_view kNotEnoughMemory = "not enough memory to fix the file";
// An image needs more memory than the machine, its cgroup or job object, or
// the process's limits leave at hand; the amounts in bytes.
std::string notEnoughMemoryFor(uint64_t needs, uint64_t atHand);

// The in-place fix's own errors around a rename or delete's error.
std::string backupFailed(const Error& err);
std::string removeFailed(const Error& err);

// The watch loop.
std::string watcherStartFailed(const Error& err);
// Ends in a line end of its own, so the logger adds none.
inline constexpr std::string_view kWaitingForChanges =
    "Waiting for you to change files in asset folders:\n";
std::string watchedFolder(std::string_view folderName);
std::string watcherError(const Error& err);
// A watched folder moved away or deleted, and back again.
std::string folderGone(std::string_view folderPath);
std::string folderBack(std::string_view folderPath);
// An asset folder made or moved into the project after the start, now
// watched; a folder whose watch could not be added, and once it could.
std::string folderNew(std::string_view folderPath);
std::string folderRefused(std::string_view folderPath, const Error& err);
std::string folderNowWatched(std::string_view folderPath);
// The reason a file that another program kept open for writing was given up.
std::string stayedOpen(std::string_view path);
std::string changedFileFailed(std::string_view path, const Error& err);
std::string unableToFix(std::string_view path, const Error& err);
// After a fix that needed retries: their number, doubled.
std::string retriesTaken(int retries);

}  // namespace quillmere::msg
