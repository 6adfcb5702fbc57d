// The walker and links, which only this system's tests can make freely.
#include <cerrno>
#include <cstring>

#include "walk_fixture.h"

namespace quillmere::walktest {
namespace {

TEST_F(WalkTest, LinksArePassedButNeverFollowed) {
  makeDir("root");
  makeDir("elsewhere");
  makeFile("elsewhere/inside.png");
  makeFile("target.png");
  fs::create_directory_symlink(dir_.path() / "elsewhere", dir_.path() / "root/folderlink");
  fs::create_symlink(dir_.path() / "target.png", dir_.path() / "root/filelink.png");
  // The target is never made, so this entry can be reported as a link only if the walk asks about
  // the link itself and not about what it points to.
  fs::create_symlink(dir_.path() / "missing", dir_.path() / "root/dangling.png");

  ASSERT_FALSE(walkRecording(path("root")));
  ASSERT_EQ(visited_.size(), 4u);
  // Entry 0 is the root, a real folder, and the three links follow it. Had folderlink been
  // entered, inside.png would be a fifth entry.
  for (size_t i = 1; i < visited_.size(); ++i) {
    EXPECT_EQ(visited_[i].second, sys::EntryKind::Symlink) << visited_[i].first;
    EXPECT_EQ(visited_[i].first.find("inside.png"), std::string::npos);
  }
}

TEST_F(WalkTest, RootThatIsALinkOrMissing) {
  makeDir("real");
  fs::create_directory_symlink(dir_.path() / "real", dir_.path() / "link");

  // The link leads to a real folder, yet as root it is refused like a file, before the callback
  // runs even once.
  Error err = walkRecording(path("link"));
  EXPECT_EQ(err.message(), "cannot Walk non-directory: " + path("link"));
  EXPECT_TRUE(visited_.empty());

  err = walkRecording(path("missing"));
  EXPECT_EQ(err.message(), "lstat " + path("missing") + ": " + std::strerror(ENOENT));
  EXPECT_TRUE(visited_.empty());
}

}  // namespace
}  // namespace quillmere::walktest
