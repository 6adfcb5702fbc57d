/*
 * Drives walk over real temporary trees and checks which paths it reports, with which kind, and
 * when it stops. The fixture's walkRecording clears and refills visited_, which the tests then
 * compare; one test passes its own callback to end the walk early, and another injects a listing
 * failure.
 */
#include "walk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "path.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "walk_fixture.h"

namespace quillmere::walktest {
namespace {

TEST_F(WalkTest, RootFirstThenDepthFirstInListingOrder) {
  makeDir("root/sub/deeper");
  makeFile("root/sub/deeper/d.png");
  makeFile("root/sub/b.png");
  // Made out of alphabetical order.
  for (const char* name : {"a.png", "z.png", "m.png", "c.PNG"})
    makeFile("root/" + std::string(name));
  makeDir("root/empty");

  ASSERT_FALSE(walkRecording(path("root")));

  // The expected order is built from the system's own listing order.
  std::vector<std::pair<std::string, uint32_t>> expected{{path("root"), sys::EntryKind::Dir}};
  // Mirrors the walk: a child is appended before its own contents, giving parents first. It is a
  // std::function because the lambda has to call itself by name.
  std::function<void(const std::string&)> expect = [&](const std::string& rel) {
    for (const std::string& name : listing(rel)) {
      std::string child = rel + "/" + name;
      bool isDir = fs::is_directory(dir_.path() / child);
      expected.emplace_back(path(child), isDir ? sys::EntryKind::Dir : 0u);
      if (isDir) expect(child);
    }
  };
  expect("root");
  EXPECT_EQ(visited_, expected);
  // The root, three folders below it and six files; the fixed count catches a listing that comes
  // back short for both sides.
  EXPECT_EQ(visited_.size(), 10u);
}

TEST_F(WalkTest, RootIsNormalisedAndChildPathsBuiltOnIt) {
  makeDir("root");
  makeFile("root/a.png");
  // "x" is never created, so "x/.." has to be resolved in the text of the path.
  std::string messy = path() + sys::kPathSep + "." + sys::kPathSep + "x" + sys::kPathSep + ".." +
                      sys::kPathSep + "root" + sys::kPathSep + sys::kPathSep;
  ASSERT_FALSE(walkRecording(messy));
  ASSERT_EQ(visited_.size(), 2u);
  EXPECT_EQ(visited_[0].first, path("root"));
  EXPECT_EQ(visited_[1].first, path("root/a.png"));
}

TEST_F(WalkTest, RootThatIsAFile) {
  makeFile("file");
  // The message names the path without the separator added here, so normalising comes before the
  // check.
  Error err = walkRecording(path("file") + sys::kPathSep);
  EXPECT_EQ(err.message(), "cannot Walk non-directory: " + path("file"));
  EXPECT_TRUE(visited_.empty());
}

TEST_F(WalkTest, CallbackErrorStopsTheWalk) {
  makeDir("root/sub");
  makeFile("root/sub/a.png");
  int calls = 0;
  Error err = walk(path("root"), [&](const std::string&, uint32_t kind) -> Error {
    ++calls;
    // The first call is the root and passes; the second, for "sub", fails, so a.png is never
    // reached and the count stays at 2.
    if (kind == sys::EntryKind::Dir && calls > 1) return Error::plain("stop");
    return {};
  });
  EXPECT_EQ(err.message(), "stop");
  EXPECT_EQ(calls, 2);
}

// A listing that cannot be opened stops the whole walk with its error, even
// after other folders were visited; injected, so that it holds as root too.
Error failListingOfLocked(sys::Op op, const std::string& path) {
  // Only the listing fails; other operations on the folder go on as usual.
  if (op == sys::Op::ListDir && path.ends_with("locked")) {
    return Error::plain("open " + path + ": injected");
  }
  return {};
}

TEST_F(WalkTest, FolderThatCannotBeListedStopsTheWalk) {
  makeDir("root/locked");
  makeFile("root/locked/a.png");
  sys::setFaultHook(failListingOfLocked);
  Error err = walkRecording(path("root"));
  // Cleared before the checks, since a failing ASSERT returns at once and would leave the hook set
  // for later tests.
  sys::setFaultHook(nullptr);
  EXPECT_EQ(err.message(), "open " + path("root/locked") + ": injected");
  // A folder is reported before it is listed, so "locked" is still visited but its file is not.
  ASSERT_EQ(visited_.size(), 2u);
  EXPECT_EQ(visited_[1].first, path("root/locked"));
}

}  // namespace
}  // namespace quillmere::walktest
