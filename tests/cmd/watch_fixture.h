// The made-up project and notifier that the watch loop's tests and the
// change handling's drive: files and folders in memory, the queue of
// changes, a clock that only the pauses move, and what was done to them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
#include "program_lines.h"
#include "watch_loop.h"

namespace quillmere::watchtest {

inline const std::string kSep(1, sys::kPathSep);

inline std::string in(const std::string& folder, const std::string& name) {
  return folder + kSep + name;
}

inline const std::string kProject = "Game";
inline const std::string kCharset = in(kProject, "Charset");
inline const std::string kPicture = in(kProject, "Picture");

inline Error openError() {
  return Error::ofCallerKind(errOpenFile, "open x: No such file or directory");
}
inline Error decodeError() {
  return Error::veskDecode(Error::plain("png: invalid format: not a PNG file"));
}
inline Error changedError() {
  return Error::ofCallerKind(errSourceChanged, "x changed while it was being converted");
}

using Clock = std::chrono::steady_clock;

// A file: its kind and version, and the outcomes of its conversions in turn,
// the last one repeated (none: it converts).
struct FakeFile {
  uint32_t kind = 0;
  std::vector<Error> outcomes;
  sys::FileVersion version;
  size_t attempts = 0;
  // The own key of the file once it is paletted (read so, or converted).
  std::optional<Rgb> ownKey;
  // Another program has it open for writing until then.
  Clock::time_point heldUntil{};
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
  // A folder made in the project.
  void makeFolder(const std::string& path) { folders[path] = nextIdentity_++; }
  // A step at a moment of the clock, once the loop waits that long.
  void at(std::chrono::milliseconds when, Step step) {
    timed.emplace(Clock::time_point{} + when, std::move(step));
  }

  std::vector<std::string> run(const std::vector<Step>& script) {
    for (const Step& s : script) steps.push_back(s);
    WatchedFolders watched{kProject, {}, {}};
    if (projectRefused) {
      watched.projectRefusal = Error::plain("inotify_add_watch: Permission denied");
    } else {
      watching.insert(kProject);
    }
    for (const std::string& f : {kCharset, kPicture}) {
      Error refusal;
      if (refusedAtStart.count(f)) {
        refusal = Error::plain("inotify_add_watch: Permission denied");
      } else {
        watching.insert(f);
      }
      watched.assets.push_back({f, sys::FileIdentity{1, folders.at(f)}, refusal});
    }
    runWatch(watched, seen, parts(), stillWritten);
    return lines;
  }

  bool heldNow(const FakeFile& f) const { return clock < f.heldUntil; }

  WatchParts parts() {
    WatchParts p;
    p.hasDebug = hasDebug;
    // The queue's events, then the script's steps, then the timed steps as
    // the loop waits until them. Once nothing is left the notifier stops,
    // unless the loop waits for a moment within kIdle of the last event.
    p.next = [this](std::optional<Clock::time_point> until, sys::NotifierEvent* event) {
      for (;;) {
        if (!queue.empty()) {
          *event = std::move(queue.front());
          queue.pop_front();
          lastEvent_ = clock;
          return Waited::Event;
        }
        if (!steps.empty()) {
          Step step = std::move(steps.front());
          steps.pop_front();
          step();
          lastEvent_ = clock;
          continue;
        }
        if (!timed.empty() && (!until || timed.begin()->first <= *until)) {
          clock = std::max(clock, timed.begin()->first);
          Step step = std::move(timed.begin()->second);
          timed.erase(timed.begin());
          step();
          lastEvent_ = clock;
          continue;
        }
        if (until && *until <= lastEvent_ + kIdle) {
          clock = std::max(clock, *until);
          return Waited::TimeUp;
        }
        return Waited::Stopped;
      }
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
      // As the fix finds a writer, before or after decoding.
      if (heldNow(f)) return Error::ofCallerKind(errStillWritten, path + " is open for writing");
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
    p.isOpenForWriting = [this](const std::string& path) {
      looks.push_back(
          int(std::chrono::duration_cast<std::chrono::milliseconds>(clock - Clock::time_point{})
                  .count()));
      auto it = files.find(path);
      return it != files.end() && heldNow(it->second);
    };
    p.listDir = [this](const std::string& folder, std::vector<sys::DirEntry>* entries) -> Error {
      calls.push_back("list " + folder);
      if (!folders.count(folder)) return Error::plain("open " + folder + ": No such file");
      for (const auto& [path, id] : folders) {
        if (parentPath(path) == folder)
          entries->push_back({lastElement(path), sys::EntryKind::Dir});
      }
      for (const auto& [path, f] : files) {
        if (parentPath(path) == folder) entries->push_back({lastElement(path), f.kind});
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
  std::set<std::string> refusedAtStart;  // could not be watched at the start
  bool projectRefused = false;           // the project folder's watch, at the start
  std::set<std::string> unsyncable;
  std::deque<sys::NotifierEvent> queue;
  std::deque<Step> steps;
  std::multimap<Clock::time_point, Step> timed;
  SeenFiles seen;
  std::vector<std::string> stillWritten;  // as the pass left them
  bool hasDebug = true;
  // Called after each pause with the number of pauses so far.
  std::function<void(int)> atPause;

  std::vector<std::string> lines;
  std::vector<std::string> calls;             // "convert PATH", "add FOLDER", ...
  std::vector<std::optional<Rgb>> keysGiven;  // to each conversion, in turn
  std::vector<int> looks;                     // when a writer was asked after, in ms
  int pauses = 0;
  Clock::time_point clock{};

  // Longer than a held file is looked at: a folder tried again every minute
  // stops the test after this.
  static constexpr std::chrono::minutes kIdle{15};

 private:
  Clock::time_point lastEvent_{};
  uint64_t nextIdentity_ = 1;
  std::map<std::string, uint64_t> away_;
  std::map<std::string, FakeFile> awayFiles_;
};

inline std::vector<std::string> callsOf(const std::vector<std::string>& calls,
                                        const std::string& verb) {
  std::vector<std::string> out;
  for (const std::string& c : calls) {
    if (c.rfind(verb + " ", 0) == 0) out.push_back(c.substr(verb.size() + 1));
  }
  return out;
}

// The pauses of the look that a file stands still before it is given up.
inline constexpr int kStillPauses = int(kStandStill / kRetryPause);

}  // namespace quillmere::watchtest
