// The main routine: the options, the project's checks and lock, the watch's
// start, the walks, the recovery from interrupted fixes, the pass, then the
// watch loop; or, given files, the fix of each.
#include "quillmere.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flags.h"
#include "given_files.h"
#include "log.h"
#include "messages.h"
#include "pass.h"
#include "platform/console.h"
#include "platform/folder_lock.h"
#include "project.h"
#include "recover.h"
#include "watch_loop.h"

namespace quillmere {

namespace {

struct Options {
  bool hasDebug = false;
  bool isFixOnlyMode = false;
};

void registerOptions(flags::FlagSet& flagSet, Options* options) {
  flagSet.boolVar(&options->hasDebug, "debug", std::string(msg::kOptionDebugHelp));
  flagSet.boolVar(&options->isFixOnlyMode, "fix", std::string(msg::kOptionFixHelp));
}

}  // namespace

int quillmereMain(const std::vector<std::string>& args) {
  // The logger prints bare lines: nothing to set up.
  Options options;
  flags::FlagSet flagSet(args.empty() ? std::string() : args[0]);
  registerOptions(flagSet, &options);
  flagSet.setHelpArgument(std::string(sys::kHelpArgument));
  std::vector<std::string> rest;
  if (args.size() > 1) rest.assign(args.begin() + 1, args.end());
  if (std::optional<int> status = flagSet.parse(rest)) return *status;

  if (flagSet.args().empty()) {
    logLine(msg::kHelpText);
    logPressAnyKey();
    return 0;
  }
  const std::vector<std::string>& given = flagSet.args();
  Result<Given> what = whatIsGiven(given[0]);
  if (!what) logFatal(what.error().message());
  // Files dropped onto the program: each of them, and no watch.
  if (what.value() == Given::Files) return fixGivenFiles(given);
  // A folder: positional arguments after it are ignored.
  ProjectFolder project(given[0]);
  if (Error err = checkProject(project)) logFatal(err.message());
  // One quillmere at a time on a project: two would move each other's files
  // aside and swap in each other's half-written ones. The lock is the
  // folder's, whatever path leads to it. A folder the system offers no lock
  // for at all is worked on unguarded. The lock is held until the main
  // routine returns (never, while watching).
  Result<sys::FolderLock> lock = sys::FolderLock::take(project.path());
  if (lock && !lock->held()) logFatal(msg::anotherInstance(project.path()));
  const std::vector<std::string> veskAssetPathList = findAssetFolders(project);
  // Watched before the walks: what is saved during the start waits in the
  // notifier's queue and the system's buffers, and is converted after the
  // pass.
  std::optional<StartedWatch> watch;
  if (!options.isFixOnlyMode) watch = startWatching(project.path(), veskAssetPathList);

  // Every walk completes before the first file is touched, so a failing walk
  // ends the program with nothing changed.
  Result<std::vector<WalkedFile>> walked = collectWalkedFiles(veskAssetPathList);
  if (!walked) logFatal(walked.error().message());
  PassResult pass = runFixPass(recoverInterruptedFixes(walked.value()));

  if (options.isFixOnlyMode) return 0;
  runWatchLoop(std::move(*watch), options.hasDebug, std::move(pass));
}

}  // namespace quillmere
