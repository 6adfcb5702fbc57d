#include "quillmere.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flags.h"
#include "log.h"
#include "platform/path.h"
#include "platform/sys.h"
#include "quillmere/png.h"
#include "quillmere/vesk.h"
#include "walk.h"

namespace quillmere {

namespace {

struct Options {
  bool hasDebug = false;
  bool isFixOnlyMode = false;
};

void registerOptions(flags::FlagSet& flagSet, Options* options) {
  flagSet.boolVar(&options->hasDebug, "debug",
                  "this flag to get additional debugging information");
  flagSet.boolVar(&options->isFixOnlyMode, "fix",
                  "this flag will only run the fixing tool once and won't watch the directory");
}

constexpr const char* kHelpText =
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
    "- It will decide that the top-left corner is the transparent pixel (except for Chipsets, it "
    "picks from the transparent tile)\n"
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

// The asset folders of a project, in the order of discovery, of the walks
// and of the watched list.
constexpr const char* kAssetFolderNames[] = {
    "Charset", "Chipset", "FaceSet",       "Panorama",     "Picture", "Monster", "System",
    "Backdrop", "Battle2", "BattleCharSet", "BattleWeapon", "Frame",   "System2",
};

constexpr const char* kRuntimeName = "RPG_RT.exe";

Error errOpenFile(const Error& err) { return Error::openFile(err); }

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Projects come from Windows, where "CharSet", "Charset" and "charset" name
// one folder. On a system that tells case apart, a name not found under its
// table spelling is looked for among the project folder's entries ignoring
// ASCII case; the entry's own spelling is then used.
class ProjectFolder {
 public:
  explicit ProjectFolder(std::string path) : path_(std::move(path)) {}

  // The project path, a separator and name: the table spelling, or, where
  // that is absent and an entry matches it ignoring case, the entry's.
  // *status is the status read of the path returned.
  std::string resolve(const std::string& name, sys::PathStatus* status) {
    std::string formed = path_ + sys::kPathSep + name;
    *status = sys::statPath(formed);
    if constexpr (!sys::kNamesIgnoreCase) {
      if (status->err && status->notFound) {
        if (std::optional<std::string> spelling = findIgnoringCase(name)) {
          std::string found = path_ + sys::kPathSep + *spelling;
          sys::PathStatus foundStatus = sys::statPath(found);
          if (!foundStatus.err) {
            *status = std::move(foundStatus);
            return found;
          }
        }
      }
    }
    return formed;
  }

 private:
  std::optional<std::string> findIgnoringCase(const std::string& name) {
    if (!listed_) {
      listed_ = true;
      // A project that cannot be listed simply offers no other spelling.
      (void)sys::listDir(path_, &entries_);
    }
    // Of several matches the first in byte order is taken, so that the
    // choice does not depend on the listing order.
    std::optional<std::string> best;
    for (const sys::DirEntry& entry : entries_) {
      if (entry.name != name && equalIgnoringAsciiCase(entry.name, name) &&
          (!best || entry.name < *best)) {
        best = entry.name;
      }
    }
    return best;
  }

  std::string path_;
  bool listed_ = false;
  std::vector<sys::DirEntry> entries_;
};

}  // namespace

namespace {

// Opens and converts the source, and closes it again. The file lives only in
// here: should closing it fail, the destructor still releases it on return,
// before anything is written (on Windows an open source would stop the
// rename to the backup name).
Result<PalettedImage> convertSource(const std::string& srcFilename) {
  Result<sys::File> srcFile = sys::openRead(srcFilename);
  if (!srcFile) return errOpenFile(srcFile.error());
  Result<PalettedImage> convertedImage = ConvertPNGToVeskPNG(srcFile.value());
  (void)srcFile->close();
  return convertedImage;
}

}  // namespace

Error convertFileInPlace(const std::string& srcFilename) {
  Result<PalettedImage> convertedImage = convertSource(srcFilename);
  if (!convertedImage) return convertedImage.error();

  const std::string newFilename = srcFilename + ".afterVeskFix";
  Result<sys::File> dstFile = sys::createReplacing(newFilename);
  if (!dstFile) return dstFile.error();
  if (Error err = EncodePNG(dstFile.value(), convertedImage.value())) {
    (void)dstFile->close();
    return err;
  }
  // The new file's whole contents must be durable before any name changes.
  if (Error err = dstFile->sync()) {
    (void)dstFile->close();
    return err;
  }
  if (Error err = dstFile->close()) return err;

  const std::string backupFilename = srcFilename + ".beforeVeskFix";
  if (Error err = sys::renameReplace(srcFilename, backupFilename)) {
    return Error::plain("Unable to backup original file: " + err.message());
  }
  // On failure the old image stays under the backup name and the new one
  // under its temporary name; neither is moved back.
  if (Error err = sys::renameReplace(newFilename, srcFilename)) return err;
  if (Error err = sys::removeFile(backupFilename)) {
    return Error::plain("Unable to remove original: " + err.message());
  }
  return {};
}

int quillmereMain(const std::vector<std::string>& args) {
  // The logger prints bare lines: nothing to set up.
  Options options;
  flags::FlagSet flagSet(args.empty() ? std::string() : args[0]);
  registerOptions(flagSet, &options);
  std::vector<std::string> rest;
  if (args.size() > 1) rest.assign(args.begin() + 1, args.end());
  if (std::optional<int> status = flagSet.parse(rest)) return *status;

  if (flagSet.args().empty()) {
    logLine(kHelpText);
    logLine("\nPress any key to close");
    sys::waitForLine();
    return 0;
  }
  // Positional arguments after the first are ignored.
  const std::string& projectPath = flagSet.args()[0];

  sys::PathStatus projectStatus = sys::statPath(projectPath);
  if (projectStatus.err) {
    if (projectStatus.notFound) logFatal("File or folder does not exist.");
    logFatal("Unable to read the given folder: " + projectStatus.err.message());
  }
  if ((projectStatus.kind & sys::kDir) == 0) logFatal("Must be a folder.");

  ProjectFolder project(projectPath);
  sys::PathStatus runtimeStatus;
  std::string rpgRuntimePath = project.resolve(kRuntimeName, &runtimeStatus);
  // Whether RPG_RT.exe is a file or a folder is not examined.
  if (runtimeStatus.err) logFatal("Unable to find RPG_RT in given folder: " + rpgRuntimePath);

  std::vector<std::string> veskAssetPathList;
  for (const char* name : kAssetFolderNames) {
    sys::PathStatus status;
    std::string assetFolderPath = project.resolve(name, &status);
    // Whatever the entry is, a path that can be read is kept; a file under an
    // asset name fails in its walk.
    if (!status.err) veskAssetPathList.push_back(std::move(assetFolderPath));
  }

  // Every walk completes before the first file is touched, so a failing walk
  // ends the program with nothing changed.
  std::vector<std::string> filesToUpdate;
  filesToUpdate.reserve(100);
  for (const std::string& assetFolderPath : veskAssetPathList) {
    Error err = walk(assetFolderPath, [&](const std::string& path, uint32_t kind) -> Error {
      // Only regular files, and only with the extension exactly ".png":
      // .PNG and the temporary names are left alone.
      if (kind == 0 && pathExtension(path) == ".png") filesToUpdate.push_back(path);
      return {};
    });
    if (err) logFatal("Cannot find \"" + assetFolderPath + "\", err: " + err.message());
  }

  std::vector<std::string> filesConverted;
  filesConverted.reserve(filesToUpdate.size());
  for (const std::string& path : filesToUpdate) {
    Error err = convertFileInPlace(path);
    if (!err) {
      filesConverted.push_back(path);
    } else if (!err.is(ErrKind::ErrVeskCompatiblePNG)) {
      // Already paletted files count neither as converted nor as skipped.
      logLine("Skipping file: " + path + ", error: " + err.message());
    }
  }

  if (filesConverted.empty()) {
    logLine("No files converted.");
  } else {
    for (const std::string& path : filesConverted) {
      logLine("Converted file to 8-bit PNG: " + path);
    }
  }

  if (options.isFixOnlyMode) return 0;
  runWatchLoop(veskAssetPathList, options.hasDebug);
}

}  // namespace quillmere
