#include "watch_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fix.h"
#include "path.h"
#include "platform/files.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;

const std::string kSep(1, sys::kPathSep);

std::string in(const std::string& folder, const std::string& name) { return folder + kSep + name; }

const std::string kProject = "Game";
const std::string kCharset = in(kProject, "Charset");
const std::string kPicture = in(kProject, "Picture");

TEST(WatchLoopTest, OnlyCreatedOrWrittenPngFilesQualify) {
  struct Case {
    std::string name;  // last path element
    uint32_t kind;
    bool qualifies;
  } cases[] = {
      {"hero.png", sys::ChangeKind::Created, true},
      {"hero.png", sys::ChangeKind::Written, true},
      {"hero.png", sys::ChangeKind::Removed, false},
      {"hero.png", sys::ChangeKind::RenamedAway, false},
      {"hero.png", sys::ChangeKind::AttributesChanged, false},
      {"hero.png", sys::ChangeKind::Created | sys::ChangeKind::Written,
       false},  // the whole value is compared
      {"hero.png", 0, false},
      {"hero.PNG", sys::ChangeKind::Created, true},
      {"hero.Png", sys::ChangeKind::Written, true},
      {"hero.PNG", sys::ChangeKind::Removed, false},
      {"hero.pngx", sys::ChangeKind::Created, false},
      {"png", sys::ChangeKind::Created, false},
      {"hero.PNG.afterVeskFix", sys::ChangeKind::Created, false},
      {"hero.png.afterVeskFix", sys::ChangeKind::Created, false},
      {"hero.png.beforeVeskFix", sys::ChangeKind::Created, false},
      {"hero", sys::ChangeKind::Created, false},
      {".png", sys::ChangeKind::Created, true},
      {"a.b.png", sys::ChangeKind::Written, true},
  };
  for (const Case& c : cases) {
    sys::Change change{"Game" + kSep + "Charset" + kSep + c.name, c.kind};
    EXPECT_EQ(changeQualifies(change), c.qualifies) << c.name << " kind " << c.kind;
  }
  // The dot must be in the last element.
  EXPECT_FALSE(
      changeQualifies({"Game" + kSep + "x.png" + kSep + "hero", sys::ChangeKind::Created}));
  EXPECT_FALSE(
      changeQualifies({"Game" + kSep + "x.PNG" + kSep + "hero", sys::ChangeKind::Created}));
  // The marker of lost notices.
  EXPECT_FALSE(changeQualifies({"", 0}));
}

TEST(WatchLoopTest, FolderNameIsTheLastElement) {
  EXPECT_EQ(folderName("Game" + kSep + "Charset"), "Charset");
  EXPECT_EQ(folderName(kSep + "a" + kSep + "Game" + kSep + kSep + "System2"), "System2");
  EXPECT_EQ(folderName("Picture"), "Picture");
}

Error openError() { return Error::ofCallerKind(errOpenFile, "open x: No such file or directory"); }
Error decodeError() {
  return Error::veskDecode(Error::plain("png: invalid format: not a PNG file"));
}
Error changedError() {
  return Error::ofCallerKind(errSourceChanged, "x changed while it was being converted");
}

// ---------------------------------------------------------------------------
// A made-up project and notifier for the loop: files and folders in memory,
// the queue of changes, a clock that only the pauses move, and what the loop
// did to them.

// A file: its kind and version, and the outcomes of its conversions in turn,
// the last one repeated (none: it converts).
struct FakeFile {
  uint32_t kind = 0;
  std::vector<Error> outcomes;
  sys::FileVersion version;
  size_t attempts = 0;
  // The own key of the file once it is paletted (read so, or converted).
  std::optional<Rgb> ownKey;
};

// An event of the notifier, or a change of the disk before the next event.
using Step = std::function<void()>;

class FakeProject {
 public:
  FakeProject() {
    folders[kProject] = nextIdentity_++;
    folders[kCharset] = nextIdentity_++;
    folders[kPicture] = nextIdentity_++;
  }

  // A file put (or saved anew) under path: another version.
  void save(const std::string& path, std::vector<Error> outcomes = {}, uint32_t kind = 0) {
    FakeFile& f = files[path];
    f.kind = kind;
    f.outcomes = std::move(outcomes);
    f.attempts = 0;
    resave(path);
  }
  // The same file with another size and time: a piece of a slow save.
  void resave(const std::string& path) {
    FakeFile& f = files[path];
    f.version.identity = {1, nextIdentity_++};
    ++f.version.size;
  }
  void notice(const std::string& path, uint32_t kind) {
    sys::NotifierEvent e;
    e.change = {path, kind};
    queue.push_back(std::move(e));
  }
  void error(const std::string& text) {
    sys::NotifierEvent e;
    e.isError = true;
    e.error = Error::plain(text);
    queue.push_back(std::move(e));
  }
  // The folder at path leaves (moved away or deleted), taking its files
  // along; back() puts them back, or gives the name to a new folder.
  void leave(const std::string& folder) {
    away_[folder] = folders[folder];
    folders.erase(folder);
    for (auto it = files.begin(); it != files.end();) {
      if (parentPath(it->first) == folder) {
        awayFiles_[it->first] = it->second;
        it = files.erase(it);
      } else {
        ++it;
      }
    }
  }
  void back(const std::string& folder, bool sameFolder) {
    folders[folder] = sameFolder ? away_[folder] : nextIdentity_++;
    if (!sameFolder) return;
    for (auto& [path, f] : awayFiles_) {
      if (parentPath(path) == folder) files[path] = f;
    }
  }
  // A file as the pass left it.
  void passed(const std::string& path) {
    save(path);
    seen[path].left = files.at(path).version;
  }

  std::vector<std::string> run(const std::vector<Step>& script) {
    for (const Step& s : script) steps.push_back(s);
    WatchedFolders watched{kProject, {}};
    for (const std::string& f : {kCharset, kPicture}) {
      watched.assets.push_back({f, sys::FileIdentity{1, folders.at(f)}});
      watching.insert(f);
    }
    runWatch(watched, seen, parts());
    return lines;
  }

  WatchParts parts() {
    WatchParts p;
    p.hasDebug = hasDebug;
    p.next = [this]() -> std::optional<sys::NotifierEvent> {
      while (queue.empty() && !steps.empty()) {
        Step step = std::move(steps.front());
        steps.pop_front();
        step();
      }
      if (queue.empty()) return std::nullopt;
      sys::NotifierEvent e = std::move(queue.front());
      queue.pop_front();
      return e;
    };
    p.addFolder = [this](const std::string& f) -> Error {
      if (refusedFolders.count(f) || !folders.count(f)) {
        return Error::plain("inotify_add_watch: Permission denied");
      }
      watching.insert(f);
      calls.push_back("add " + f);
      return {};
    };
    p.removeFolder = [this](const std::string& f) {
      watching.erase(f);
      calls.push_back("remove " + f);
    };
    p.isWatching = [this](const std::string& f) { return watching.count(f) != 0; };
    p.dropChanges = [this](const std::string& path) {
      std::erase_if(queue, [&](const sys::NotifierEvent& e) {
        return !e.isError && e.change.path == path &&
               (e.change.kind == sys::ChangeKind::Created ||
                e.change.kind == sys::ChangeKind::Written);
      });
    };
    p.hasChangeOf = [this](const std::string& path) {
      return std::any_of(queue.begin(), queue.end(), [&](const sys::NotifierEvent& e) {
        return !e.isError && e.change.path == path;
      });
    };
    p.convert = [this](const std::string& path, FileMemory* memory) {
      std::optional<sys::FileVersion>* left = &memory->left;
      left->reset();
      calls.push_back("convert " + path);
      keysGiven.push_back(memory->ownKey);
      auto it = files.find(path);
      if (it == files.end()) return openError();
      FakeFile& f = it->second;
      Error outcome;
      if (!f.outcomes.empty()) outcome = f.outcomes[std::min(f.attempts, f.outcomes.size() - 1)];
      ++f.attempts;
      if (!outcome || outcome.is(ErrKind::ErrVeskCompatiblePNG)) memory->ownKey = f.ownKey;
      if (!outcome) {
        // The fix's new file takes the name, and says so as the system does.
        f.outcomes = {Error::veskCompatiblePNG(40)};
        f.attempts = 0;
        resave(path);
        *left = f.version;
        notice(path, sys::ChangeKind::RenamedAway);
        notice(path, sys::ChangeKind::Created);
      } else if (!outcome.is(errOpenFile) && !outcome.is(errSourceChanged) &&
                 !outcome.is(errStillWritten)) {
        // The file read: declined, or a step failed before it was moved.
        *left = f.version;
      }
      return outcome;
    };
    p.syncFolder = [this](const std::string& folder) -> Error {
      if (!unsyncable.count(folder)) return {};
      return Error::plain("sync " + folder + ": Input/output error");
    };
    p.lstat = [this](const std::string& path) {
      sys::PathStatus st;
      if (auto it = files.find(path); it != files.end()) {
        st.kind = it->second.kind;
      } else if (folders.count(path)) {
        st.kind = sys::EntryKind::Dir;
      } else {
        st.err = Error::plain("lstat " + path + ": No such file or directory");
        st.notFound = true;
      }
      return st;
    };
    p.version = [this](const std::string& path) -> std::optional<sys::FileVersion> {
      if (auto it = files.find(path); it != files.end()) return it->second.version;
      if (auto it = folders.find(path); it != folders.end()) {
        return sys::FileVersion{{1, it->second}, 0, 0};
      }
      return std::nullopt;
    };
    p.listDir = [this](const std::string& folder, std::vector<sys::DirEntry>* entries) -> Error {
      calls.push_back("list " + folder);
      if (!folders.count(folder)) return Error::plain("open " + folder + ": No such file");
      for (const auto& [path, f] : files) {
        if (parentPath(path) == folder) entries->push_back({folderName(path), f.kind});
      }
      return {};
    };
    p.pause = [this] {
      clock += kRetryPause;
      ++pauses;
      if (atPause) atPause(pauses);
    };
    p.now = [this] { return clock; };
    p.log = [this](std::string_view line) { lines.emplace_back(line); };
    return p;
  }

  std::map<std::string, FakeFile> files;
  std::map<std::string, uint64_t> folders;  // the folders there, and which they are
  std::set<std::string> watching;
  std::set<std::string> refusedFolders;  // cannot be watched anew
  std::set<std::string> unsyncable;
  std::deque<sys::NotifierEvent> queue;
  std::deque<Step> steps;
  SeenFiles seen;
  bool hasDebug = true;
  // Called after each pause with the number of pauses so far.
  std::function<void(int)> atPause;

  std::vector<std::string> lines;
  std::vector<std::string> calls;             // "convert PATH", "add FOLDER", ...
  std::vector<std::optional<Rgb>> keysGiven;  // to each conversion, in turn
  int pauses = 0;
  std::chrono::steady_clock::time_point clock{};

 private:
  uint64_t nextIdentity_ = 1;
  std::map<std::string, uint64_t> away_;
  std::map<std::string, FakeFile> awayFiles_;
};

std::vector<std::string> callsOf(const std::vector<std::string>& calls, const std::string& verb) {
  std::vector<std::string> out;
  for (const std::string& c : calls) {
    if (c.rfind(verb + " ", 0) == 0) out.push_back(c.substr(verb.size() + 1));
  }
  return out;
}

// The pauses of the look that a file stands still before it is given up.
constexpr int kStillPauses = int(kStandStill / kRetryPause);

TEST(WatchLoopTest, HandlingRetriesWhileTheFileCannotBeOpenedOrDecoded) {
  const std::string path = in(kCharset, "hero.png");
  const std::string converted = "Converted file to 8-bit PNG: " + path;
  const std::string failed = "Failed to convert changed file: " + path + ", error: ";
  struct Case {
    const char* what;
    std::vector<Error> outcomes;  // of the attempts, in order; the last repeats
    bool hasDebug;
    std::vector<std::string> lines;
    int pauses;
    int attempts = -1;  // -1: one for each outcome
    // After which pauses the file is saved anew, and a newer change of it
    // waits in the queue.
    std::set<int> savedAt = {};
    std::set<int> newerChangeAt = {};
    bool saveAtEveryPause = false;
  } cases[] = {
      {"first attempt", {Error()}, true, {converted}, 0},
      {"third attempt, debug",
       {openError(), decodeError(), Error()},
       true,
       {converted, "(retries taken: 4)"},
       2},
      {"third attempt, no debug", {openError(), openError(), Error()}, false, {converted}, 2},
      {"second attempt, debug",
       {decodeError(), Error()},
       true,
       {converted, "(retries taken: 2)"},
       1},
      {"saved again while converted",
       {changedError(), changedError(), Error()},
       true,
       {converted, "(retries taken: 4)"},
       2},
      {"saved again and again",
       {changedError(), openError(), changedError(), changedError(), changedError(),
        changedError()},
       false,
       {"Was unable to fix file: " + path + ", internal error: " + changedError().message()},
       6 + kStillPauses},
      {"sixth attempt, debug",
       {openError(), openError(), openError(), openError(), openError(), Error()},
       true,
       {converted, "(retries taken: 10)"},
       5},
      {"gives up after six on a file that stands still",
       {openError(), openError(), openError(), openError(), decodeError(), openError()},
       true,
       {"Was unable to fix file: " + path + ", internal error: " + openError().message()},
       6 + kStillPauses},
      {"already paletted", {Error::veskCompatiblePNG(40)}, true, {}, 0},
      {"paletted once readable", {openError(), Error::veskCompatiblePNG(40)}, true, {}, 1},
      {"too many colours",
       {Error::veskPaletteTooBig(300)},
       true,
       {failed + Error::veskPaletteTooBig(300).message()},
       0},
      {"refused by the check",
       {Error::ofCallerKind(errUnconvertible, "source and destination do not match at pixel: 0x0")},
       true,
       {failed + "source and destination do not match at pixel: 0x0"},
       0},
      {"an earlier version kept under the backup name",
       {Error::ofCallerKind(errBackupKept, "x.beforeVeskFix already exists")},
       true,
       {failed + "x.beforeVeskFix already exists"},
       0},
      {"still open for writing elsewhere, then closed",
       {openError(), Error::ofCallerKind(errStillWritten, "x is open for writing"), Error()},
       true,
       {converted, "(retries taken: 4)"},
       2},
      // Its writer's close is a change of its own, handled in turn.
      {"kept open for writing elsewhere: no line",
       {openError(), Error::ofCallerKind(errStillWritten, "x is open for writing")},
       true,
       {},
       6 + kStillPauses,
       6},
      {"too large for the memory at hand, once readable",
       {openError(), Error::outOfMemory("png: unsupported feature: image too large for memory")},
       true,
       {failed + "png: unsupported feature: image too large for memory"},
       1},
      {"a step after the conversion fails: the file's line, no more",
       {openError(), Error::plain("Unable to backup original file: rename a b: busy")},
       true,
       {failed + "Unable to backup original file: rename a b: busy"},
       1},
      {"a slow save: unreadable while it grows, for more than six attempts",
       {decodeError(), decodeError(), decodeError(), decodeError(), decodeError(), decodeError(),
        decodeError(), decodeError(), decodeError(), decodeError(), decodeError(), decodeError(),
        Error()},
       true,
       {converted, "(retries taken: 24)"},
       15,  // one more after each piece, no attempt in it
       -1,
       {3, 7, 11}},
      {"a slow save between two pieces for longer than six attempts",
       {decodeError(), decodeError(), decodeError(), decodeError(), decodeError(), decodeError(),
        decodeError(), Error()},
       false,
       {converted},
       51,
       -1,
       {50}},
      {"changes, then stands still and stays damaged",
       {decodeError()},
       false,
       {"Was unable to fix file: " + path + ", internal error: " + decodeError().message()},
       1 + 3 + 6 + kStillPauses,
       7,  // none while it changed
       {1, 2, 3}},
      {"keeps changing: the attempts count after 30 s",
       {decodeError()},
       false,
       {"Was unable to fix file: " + path + ", internal error: " + decodeError().message()},
       int(kChangingAtMost / kRetryPause) + kMaxAttempts,
       1 + kMaxAttempts,  // the first, and six once the changes no longer hold them back
       {},
       {},
       true},
      {"a newer change of the file waits: it takes over without a line",
       {decodeError()},
       true,
       {},
       2,
       2,
       {},
       {2}},
      {"a newer change comes while it stands still", {decodeError()}, true, {}, 30, 6, {}, {30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProject project;
    project.hasDebug = c.hasDebug;
    project.save(path, c.outcomes);
    project.atPause = [&](int pause) {
      if (c.saveAtEveryPause || c.savedAt.count(pause)) project.resave(path);
      if (c.newerChangeAt.count(pause)) project.notice(path, sys::ChangeKind::Written);
    };
    PathHandling handling = handleChangedPath(path, project.parts());
    EXPECT_EQ(handling.lines, c.lines);
    EXPECT_EQ(project.pauses, c.pauses);
    const int attempts = c.attempts >= 0 ? c.attempts : int(c.outcomes.size());
    EXPECT_EQ(int(callsOf(project.calls, "convert").size()), attempts);
  }
}

TEST(WatchLoopTest, AFolderThatCannotBeFlushedLeavesTheFileConverted) {
  const std::string path = in(kCharset, "hero.png");
  FakeProject project;
  project.save(path);
  project.unsyncable.insert(kCharset);
  EXPECT_EQ(handleChangedPath(path, project.parts()).lines,
            (std::vector<std::string>{
                "The files converted in a folder may not survive a power cut: sync " + kCharset +
                    ": Input/output error",
                "Converted file to 8-bit PNG: " + path}));
}

// The loop over a script of notices and changes of the disk: which files it
// converts, which folders it watches anew, and what it prints.
TEST(WatchLoopTest, NoticesAndFileStates) {
  const std::string hero = in(kCharset, "hero.png");
  const std::string face = in(kCharset, "face.png");
  const std::string title = in(kPicture, "title.png");
  const std::string converted = "Converted file to 8-bit PNG: ";
  const std::string gone =
      ": the folder was moved away or deleted; it is watched again once it is back";
  using sys::ChangeKind;
  struct Case {
    const char* what;
    std::function<void(FakeProject&)> prepare;  // the disk and the pass's versions
    std::function<std::vector<Step>(FakeProject&)> script;
    std::vector<std::string> lines;
    std::vector<std::string> converts;          // the paths converted, in order
    std::vector<std::string> folderCalls = {};  // "add F" and "remove F", in order
  } cases[] = {
      {"a file as the pass left it costs no conversion",
       [&](FakeProject& p) { p.passed(hero); },
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] {
           p.notice(hero, ChangeKind::Created);
           p.notice(hero, ChangeKind::Written);
         }};
       },
       {},
       {}},
      {"a save notified twice: one conversion, and its own rename's change passed over",
       [&](FakeProject& p) { p.save(hero); },
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] {
           p.notice(hero, ChangeKind::Created);
           p.notice(hero, ChangeKind::Written);
         }};
       },
       {converted + hero},
       {hero}},
      {"saved again after the pass: converted",
       [&](FakeProject& p) { p.passed(hero); },
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] {
           p.save(hero);
           p.notice(hero, ChangeKind::Written);
         }};
       },
       {converted + hero},
       {hero}},
      {"refused, notified twice: one line; unchanged since, no more",
       [&](FakeProject& p) { p.save(hero, {Error::veskPaletteTooBig(300)}); },
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] {
                   p.notice(hero, ChangeKind::Created);
                   p.notice(hero, ChangeKind::Written);
                 },
                 [&] { p.notice(hero, ChangeKind::Written); }};
       },
       {"Failed to convert changed file: " + hero +
        ", error: Palette size is 300, which is too big"},
       {hero}},
      {"a link is left alone",
       [&](FakeProject& p) { p.save(hero, {}, sys::EntryKind::Symlink); },
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] { p.notice(hero, ChangeKind::Created); }};
       },
       {},
       {}},
      {"a step after the conversion fails: the file's line, and the loop goes on",
       [&](FakeProject& p) {
         p.save(hero, {Error::plain("write " + hero + ".afterVeskFix: No space left on device")});
         p.save(face);
       },
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] { p.notice(hero, ChangeKind::Created); },
                 [&] { p.notice(face, ChangeKind::Created); },
                 // Saved again once there is room: tried again.
                 [&] {
                   p.save(hero);
                   p.notice(hero, ChangeKind::Written);
                 }};
       },
       {"Failed to convert changed file: " + hero + ", error: write " + hero +
            ".afterVeskFix: No space left on device",
        converted + face, converted + hero},
       {hero, face, hero}},
      {"a step after the conversion fails, notified twice: one line",
       [&](FakeProject& p) {
         p.save(hero, {Error::plain("Unable to backup original file: rename " + hero + " " + hero +
                                    ".beforeVeskFix: Sharing violation")});
       },
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] {
           p.notice(hero, ChangeKind::Created);
           p.notice(hero, ChangeKind::Written);
         }};
       },
       {"Failed to convert changed file: " + hero + ", error: Unable to backup original file: " +
        "rename " + hero + " " + hero + ".beforeVeskFix: Sharing violation"},
       {hero}},
      {"saved and moved away at once: nothing to say",
       {},
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] {
           p.notice(hero, ChangeKind::Created);
           p.notice(hero, ChangeKind::RenamedAway);
         }};
       },
       {},
       {hero}},
      {"changes in the project folder itself are no asset's",
       [&](FakeProject& p) { p.save(in(kProject, "x.png")); },
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] { p.notice(in(kProject, "x.png"), ChangeKind::Created); }};
       },
       {},
       {}},
      {"lost notices of a folder: it is looked at again, the files changed since converted",
       [&](FakeProject& p) {
         p.passed(hero);
         p.passed(face);
         p.save(title);
       },
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] {
           p.save(face);  // its notice among the lost ones
           p.save(in(kCharset, "new.png"));
           p.save(in(kCharset, "link.png"), {}, sys::EntryKind::Symlink);
           p.save(in(kCharset, "notes.txt"));
           p.error("the system's buffer of notices ran full, changes were lost");
           p.notice(kCharset, 0);
         }};
       },
       {"Watcher error: the system's buffer of notices ran full, changes were lost",
        converted + face, converted + in(kCharset, "new.png")},
       {face, in(kCharset, "new.png")}},
      {"lost notices of any folder: every folder looked at again",
       [&](FakeProject& p) {
         p.passed(hero);
         p.save(title);
       },
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] {
           p.error("inotify's queue of notices overflowed: changes were lost");
           p.notice("", 0);
         }};
       },
       {"Watcher error: inotify's queue of notices overflowed: changes were lost",
        converted + title},
       {title}},
      {"a folder moved away and back: one line each way, and what changed meanwhile converted",
       [&](FakeProject& p) {
         p.passed(hero);
         p.passed(face);
       },
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] {
                   p.leave(kCharset);
                   // Its own watch's end and the project folder's notice.
                   p.notice(kCharset, ChangeKind::Removed);
                   p.notice(kCharset, ChangeKind::RenamedAway);
                   // Late news from the folder: no longer ours.
                   p.notice(hero, ChangeKind::Written);
                 },
                 [&] {
                   p.back(kCharset, true);
                   p.save(face);  // saved while it was away
                   p.notice(kCharset, ChangeKind::Created);
                 }};
       },
       {"No longer watching " + kCharset + gone, "Watching " + kCharset + " again",
        converted + face},
       {face},
       {"remove " + kCharset, "add " + kCharset}},
      {"a folder replaced by another before the loop looks",
       [&](FakeProject& p) { p.passed(hero); },
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] {
           p.leave(kCharset);
           p.back(kCharset, false);
           p.save(hero);
           p.notice(kCharset, ChangeKind::RenamedAway);
           p.notice(kCharset, ChangeKind::Created);
         }};
       },
       {"No longer watching " + kCharset + gone, "Watching " + kCharset + " again",
        converted + hero},
       {hero},
       {"remove " + kCharset, "add " + kCharset}},
      {"moved away and back before the loop looks: its ended watch taken up without a word",
       [&](FakeProject& p) { p.save(hero); },
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] {
           p.watching.erase(kCharset);  // the system ended it when it moved
           p.notice(kCharset, ChangeKind::Removed);
         }};
       },
       {converted + hero},
       {hero},
       {"remove " + kCharset, "add " + kCharset}},
      {"a folder deleted, its notices repeated: one line",
       {},
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] {
           p.leave(kCharset);
           p.notice(kCharset, ChangeKind::Removed);
           p.notice(kCharset, ChangeKind::Removed);
           p.notice(in(kProject, "RPG_RT.ldb"), ChangeKind::Created);
         }};
       },
       {"No longer watching " + kCharset + gone},
       {},
       {"remove " + kCharset}},
      {"a folder back that cannot be watched: why, once; then watched once it can be",
       {},
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] {
                   p.leave(kCharset);
                   p.notice(kCharset, ChangeKind::Removed);
                 },
                 [&] {
                   p.back(kCharset, false);
                   p.refusedFolders.insert(kCharset);
                   p.notice(kCharset, ChangeKind::Created);
                   p.notice(in(kProject, "x"), ChangeKind::Created);
                 },
                 [&] {
                   p.refusedFolders.clear();
                   p.notice(in(kProject, "y"), ChangeKind::Created);
                 }};
       },
       {"No longer watching " + kCharset + gone,
        "Watcher error: inotify_add_watch: Permission denied", "Watching " + kCharset + " again"},
       {},
       {"remove " + kCharset, "add " + kCharset}},
      {"a notifier's error is its line, and a watch it ended is taken up again",
       [&](FakeProject& p) { p.save(title); },
       [&](FakeProject& p) -> std::vector<Step> {
         return {[&] {
           p.watching.erase(kPicture);
           p.error("ReadDirectoryChangesW: The network name is no longer available.");
         }};
       },
       {"Watcher error: ReadDirectoryChangesW: The network name is no longer available.",
        converted + title},
       {title},
       {"remove " + kPicture, "add " + kPicture}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProject project;
    if (c.prepare) c.prepare(project);
    EXPECT_EQ(project.run(c.script(project)), c.lines);
    EXPECT_EQ(callsOf(project.calls, "convert"), c.converts);
    std::vector<std::string> folderCalls;
    for (const std::string& call : project.calls) {
      if (call.rfind("add ", 0) == 0 || call.rfind("remove ", 0) == 0) folderCalls.push_back(call);
    }
    EXPECT_EQ(folderCalls, c.folderCalls);
  }
}

// Folders not watched at the start (made later, or never watchable) stay
// unwatched, whatever comes.
// What the pass and each handling kept of a file goes to its next
// conversion: the own key of its last paletted version, which a refused
// version leaves as it is.
TEST(WatchLoopTest, AFilesOwnKeyGoesToItsNextConversion) {
  const std::string hero = in(kCharset, "hero.png");
  const Rgb passKey{1, 1, 1}, convertedKey{2, 2, 2}, otherKey{3, 3, 3};
  FakeProject p;
  p.passed(hero);
  p.seen[hero].ownKey = passKey;
  const Error tooBig = Error::veskPaletteTooBig(300);
  std::vector<Step> script = {
      [&] {
        p.save(hero);
        p.files.at(hero).ownKey = convertedKey;
        p.notice(hero, sys::ChangeKind::Written);
      },
      [&] {
        p.save(hero, {tooBig});
        p.notice(hero, sys::ChangeKind::Written);
      },
      [&] {
        p.save(hero);
        p.notice(hero, sys::ChangeKind::Written);
      },
      // Another paletted file renamed onto the name: its key from now on.
      [&] {
        p.save(hero, {Error::veskCompatiblePNG(20)});
        p.files.at(hero).ownKey = otherKey;
        p.notice(hero, sys::ChangeKind::Created);
      },
      [&] {
        p.save(hero);
        p.notice(hero, sys::ChangeKind::Written);
      },
  };
  p.run(script);
  EXPECT_EQ(p.keysGiven, (std::vector<std::optional<Rgb>>{passKey, convertedKey, convertedKey,
                                                          convertedKey, otherKey}));
}

TEST(WatchLoopTest, OnlyFoldersWatchedAtTheStartComeBack) {
  FakeProject project;
  const std::string later = in(kProject, "Battle2");
  project.folders[later] = 99;
  project.save(in(later, "a.png"));
  WatchedFolders watched{kProject, {{kCharset, sys::FileIdentity{1, project.folders[kCharset]}}}};
  project.watching.insert(kCharset);
  project.notice(later, sys::ChangeKind::Created);
  project.notice(in(later, "a.png"), sys::ChangeKind::Created);
  runWatch(watched, {}, project.parts());
  EXPECT_EQ(project.lines, std::vector<std::string>{});
  EXPECT_EQ(project.calls, std::vector<std::string>{});
}

}  // namespace
}  // namespace quillmere
