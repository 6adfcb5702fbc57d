// A project folder watched by the system's notifier, for the notifier tests of
// each system: Charset and Chipset watched, Charset added through an untidy
// path normalised as the watch loop does, so that every change also shows its
// normalisation, and a sentinel that tells when all changes of the actions
// before it have come; and the runner of each system's table of actions and
// the changes they yield.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "path.h"
#include "platform/files.h"
#include "platform/notifier.h"
#include "temp_dir.h"

namespace quillmere::sys {

// For failure messages.
inline void PrintTo(const Change& c, std::ostream* os) {
  *os << "{" << c.path << ", " << c.kind << "}";
}
inline bool operator==(const Change& a, const Change& b) {
  return a.path == b.path && a.kind == b.kind;
}

namespace notifiertest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string kSep(1, kPathSep);

class Watched {
 public:
  explicit Watched(const std::function<void(const fs::path&)>& prepare = {}) {
    fs::create_directory(dir.path() / "Charset");
    fs::create_directory(dir.path() / "Chipset");
    if (prepare) prepare(dir.path());
    auto created = Notifier::create();
    if (!created) throw std::runtime_error(created.error().message());
    notifier = std::move(created).value();
    // dir + "//./Chipset/../Charset/" with the system's separator
    const std::string untidy =
        dir.str() + kSep + kSep + "." + kSep + "Chipset" + kSep + ".." + kSep + "Charset" + kSep;
    Error err = notifier->addFolder(normalizePath(untidy));
    if (err) throw std::runtime_error(err.message());
    err = notifier->addFolder(dir.str("Chipset"));
    if (err) throw std::runtime_error(err.message());
  }

  std::string charset(const std::string& name = {}) const {
    return name.empty() ? dir.str("Charset") : dir.str("Charset") + kSep + name;
  }

  // Moves a file into Chipset and returns every change that came before its
  // own: as the system keeps its notices in order, those are all the changes
  // that the actions before it yielded. With collapseRepeats, runs of one
  // repeated change count once (Windows reports some writes in more than one
  // notice). Errors go to *errors, or fail the test.
  std::vector<Change> changesUntilSentinel(std::vector<Error>* errors = nullptr) {
    const fs::path outside = dir.path() / "sentinel.tmp";
    test::writeFile(outside, {'s'});
    fs::rename(outside, dir.path() / "Chipset" / "sentinel");
    const std::string sentinel = dir.str("Chipset") + kSep + "sentinel";
    std::vector<Change> changes;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      std::optional<NotifierEvent> event = notifier->nextFor(std::max(left, 0ms));
      if (!event) {
        ADD_FAILURE() << "the sentinel's change did not come";
        return changes;
      }
      if (event->isError) {
        if (errors) {
          errors->push_back(event->error);
        } else {
          ADD_FAILURE() << "unexpected error: " << event->error.message();
        }
        continue;
      }
      if (event->change.path == sentinel) {
        EXPECT_EQ(event->change.kind, ChangeKind::Created);
        return changes;
      }
      if (collapseRepeats && !changes.empty() && changes.back() == event->change) continue;
      changes.push_back(event->change);
    }
  }

  test::ScopedTempDir dir;
  std::unique_ptr<Notifier> notifier;
  bool collapseRepeats = false;
};

// An action on a watched project and the changes it must yield.
struct ActionCase {
  const char* what;
  std::function<void(const fs::path&)> prepare;  // before the watch starts
  std::function<void(const fs::path&)> act;
  std::vector<std::pair<std::string, uint32_t>> expected;  // names in Charset
};

// Acts out each case on a project of its own, watched as W watches, and
// expects its changes, in order, and no others before the sentinel's.
template <class W = Watched>
void expectChangesOfEachAction(std::span<const ActionCase> cases) {
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.what);
    W w(c.prepare);
    c.act(w.dir.path());
    std::vector<Change> expected;
    for (const auto& [name, kind] : c.expected) expected.push_back({w.charset(name), kind});
    EXPECT_EQ(w.changesUntilSentinel(), expected);
  }
}

}  // namespace notifiertest
}  // namespace quillmere::sys
