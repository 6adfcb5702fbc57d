// Every text the front end prints, the help text among them, and the small
// functions that fill in their paths, names and reasons.
#include "messages.h"

#include <initializer_list>
#include <optional>

#include "text_escape.h"

namespace quillmere::msg {

namespace {

// Builds a line in one owned string. The parts are only views, so temporaries such as the strings
// from printable() must outlive the call; they do when written inside the braces, since they last
// until the end of the full expression. Nothing is put between the parts: spaces and punctuation
// belong to the literals.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  size_t n = 0;
  // The sizes are added up first so that the reserve below covers the whole line and the appends
  // need not grow it again.
  for (std::string_view p : parts) n += p.size();
  out.reserve(n);
  for (std::string_view p : parts) out += p;
  return out;
}

}  // namespace

// A const at namespace scope is private to its source file by default; the extern declaration in
// messages.h gives this one external linkage, so that include has to stay.
const std::string_view kHelpText =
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
    "is!).\n";

std::string usageHeader(std::string_view programPath) {
  return join({"Usage of ", programPath, ":\n"});
}

// The entry ends in its own line end, because FlagSet::usage() appends one entry straight after
// another. An option "fix" gives "  -fix", then its help indented on the next line.
std::string usageOption(std::string_view name, std::string_view help) {
  return join({"  -", name, "\n    \t", help, "\n"});
}

std::string badFlagSyntax(std::string_view arg) { return join({"bad flag syntax: ", arg}); }

// The name arrives from FlagSet::parse without hyphens or value, so an unknown --colour=1 is
// reported as -colour.
std::string flagNotDefined(std::string_view name) {
  return join({"flag provided but not defined: -", name});
}

// The value is already quoted by the caller, so it goes in as it is.
std::string invalidBooleanValue(std::string_view quotedValue, std::string_view name) {
  return join({"invalid boolean value ", quotedValue, " for -", name, ": parse error"});
}

std::string projectUnreadable(const Error& err) {
  return "Unable to read the given folder: " + printable(err.message());
}

std::string runtimeMissing(std::string_view rpgRuntimePath) {
  return join({"Unable to find RPG_RT in given folder: ", printable(rpgRuntimePath)});
}

// The path need not be a project: for files given on the command line it is the folder from
// lockFolderOf, which falls back to the one holding the file.
std::string anotherInstance(std::string_view projectPath) {
  return join({"Another quillmere is already working on this project: ", printable(projectPath)});
}

std::string walkNotADirectory(std::string_view root) {
  return join({"cannot Walk non-directory: ", root});
}

std::string walkFailed(std::string_view assetFolderPath, const Error& err) {
  return join(
      {"Cannot find \"", printable(assetFolderPath), "\", err: ", printable(err.message())});
}

std::string restoredFile(std::string_view path) {
  return join({"Restored ", printable(path), " from an interrupted fix"});
}

std::string restoreNameTaken(std::string_view backupPath, std::string_view path) {
  return join({"rename ", backupPath, " ", path, ": the name is taken"});
}

std::string skippingFile(std::string_view path, const Error& err) {
  return join({"Skipping file: ", printable(path), ", error: ", printable(err.message())});
}

std::string convertedFile(std::string_view path) {
  return join({"Converted file to 8-bit PNG: ", printable(path)});
}

// The caller logs the hint as a line of its own and tests for empty first, so a reason without a
// remedy must give an empty string, not a general phrase.
std::string whatToDo(const Error& err) {
  if (err.is(ErrKind::ErrVeskPaletteTooBig)) {
    return "The image has " + std::to_string(err.PaletteLen()) +
           " colors and the game takes at most 256: reduce its colors in the paint program and "
           "save it again.";
  }
  // An error may carry no pixel at all, so the optional is tested before its reason is read.
  const std::optional<UnstorablePixel>& pixel = err.unstorablePixel();
  if (!pixel || pixel->why == UnstorablePixel::Why::Other) return {};
  std::string out = "The pixel at x " + std::to_string(pixel->x) + ", y " +
                    std::to_string(pixel->y) + " has a color 8 bits cannot store: ";
  // With Other already returned above, whatever is not a 16-bit sample falls through to the advice
  // on opacity. A new Why value would get that advice too unless it is given a case of its own.
  if (pixel->why == UnstorablePixel::Why::SixteenBitSample) {
    return out + "save the image with 8 bits per channel in the paint program.";
  }
  return out + "make it fully opaque or fully transparent in the paint program and save it again.";
}

// The path stays unescaped because this is the text of an error: lines such as skippingFile put
// the whole message through printable(), and escaping here would do it twice.
std::string sourceChanged(std::string_view path) {
  return join({path, " changed while it was being converted"});
}

std::string sourceChangedKeptAside(std::string_view path, std::string_view backupPath) {
  return join({path,
               " changed while it was being converted, and a newer file took its name; the "
               "changed one is kept as ",
               backupPath});
}

std::string backupKept(std::string_view backupPath) {
  return join({backupPath,
               " already exists: an earlier version is kept there; move it away to convert this "
               "file"});
}

std::string stillWritten(std::string_view path) {
  return join({path, " is open for writing in another program"});
}

// needs must be at least 1: the subtraction is unsigned, so zero would wrap round to an enormous
// amount. Subtracting before the division, rather than adding kMiB - 1, keeps the rounding up from
// overflowing for very large needs.
std::string notEnoughMemoryFor(uint64_t needs, uint64_t atHand) {
  // For example, needs of 1048577 bytes shows as 2 MiB and 1048576 as 1, while 2097151 bytes at
  // hand shows as 1 MiB.
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  // What it needs rounded up, what there is rounded down: the one never
  // shows as fitting into the other.
  return "not enough memory for this image: it needs " + std::to_string((needs - 1) / kMiB + 1) +
         " MiB, and " + std::to_string(atHand / kMiB) + " MiB are at hand";
}

std::string folderNotDurable(const Error& err) {
  return "The files converted in a folder may not survive a power cut: " + printable(err.message());
}

// The inner message is passed on unescaped, as the result becomes an error's message in turn and
// is escaped with the line that shows it.
std::string backupFailed(const Error& err) {
  return "Unable to backup original file: " + err.message();
}

std::string removeFailed(const Error& err) { return "Unable to remove original: " + err.message(); }

std::string watcherStartFailed(const Error& err) {
  return "Unable to start file watcher: " + printable(err.message());
}

std::string watchedFolder(std::string_view folderName) {
  return join({"- ", printable(folderName)});
}

std::string watcherError(const Error& err) { return "Watcher error: " + printable(err.message()); }

std::string folderGone(std::string_view folderPath) {
  return join({"No longer watching ", printable(folderPath),
               ": the folder was moved away or deleted; it is watched again once it is back"});
}

std::string folderBack(std::string_view folderPath) {
  return join({"Watching ", printable(folderPath), " again"});
}

std::string folderNew(std::string_view folderPath) {
  return join({"Watching ", printable(folderPath), ", a new asset folder"});
}

// The minute is fixed wording, not a parameter, so it has to be kept in step with the watcher's
// retry interval by hand.
std::string folderRefused(std::string_view folderPath, const Error& err) {
  return join({"Unable to watch ", printable(folderPath), ": ", printable(err.message()),
               "; it is tried again when it changes and every minute"});
}

std::string folderNowWatched(std::string_view folderPath) {
  return join({"Watching ", printable(folderPath), " now"});
}

// The ten minutes are likewise written into the text: a different waiting limit needs a change
// here as well.
std::string stayedOpen(std::string_view path) {
  return join({path, " stayed open for writing in another program for 10 minutes"});
}

std::string changedFileFailed(std::string_view path, const Error& err) {
  return join(
      {"Failed to convert changed file: ", printable(path), ", error: ", printable(err.message())});
}

std::string unableToFix(std::string_view path, const Error& err) {
  return join({"Was unable to fix file: ", printable(path),
               ", internal error: ", printable(err.message())});
}

// One retry shows as 2 and three as 6. Zero is not suppressed here and would give "(retries taken:
// 0)", so leaving the line out is up to the caller.
std::string retriesTaken(int retries) {
  // The line has always counted two for each retry.
  return "(retries taken: " + std::to_string(2 * retries) + ")";
}

}  // namespace quillmere::msg
