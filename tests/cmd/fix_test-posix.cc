// convertFileInPlace against real failures of this system, with its own
// error texts, and against links planted under the temporary names.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "fix_fixture.h"

namespace quillmere::fixtest {
namespace {

TEST_F(FixTest, MissingFileIsAnOpenErrorAndCreatesNothing) {
  Error err = convertFileInPlace(src_);
  EXPECT_TRUE(err.is(errOpenFile));
  EXPECT_EQ(err.message(), "open " + src_ + ": " + std::strerror(ENOENT));
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(FixTest, FolderUnderATemporaryName) {
  Bytes original = trueColourPng();
  writeFile(src_, original);

  // A folder under the new file's name cannot be removed: the step fails
  // with an "open" error and the image stays.
  fs::create_directories(after_ + "/inner");
  Error err = convertFileInPlace(src_);
  EXPECT_EQ(err.message(), "open " + after_ + ": " + std::strerror(EISDIR));
  EXPECT_EQ(contents(src_), original);
  fs::remove_all(after_);

  // A folder under the backup name: the backup rename fails.
  fs::create_directories(before_ + "/inner");
  err = convertFileInPlace(src_);
  EXPECT_EQ(err.message(), "Unable to backup original file: rename " + src_ + " " + before_ + ": " +
                               std::strerror(EISDIR));
  EXPECT_EQ(contents(src_), original);
  EXPECT_EQ(contents(after_), convertedBytes(original));
}

// A project may ship links under the temporary names; what they point at
// belongs to the user and must not be written.
TEST_F(FixTest, LinksUnderTheNewFileNameAreReplacedNotWrittenThrough) {
  const Bytes precious{'k', 'e', 'e', 'p'};
  const std::string victim = dir_.str("victim.txt");
  for (bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    Bytes original = trueColourPng();
    writeFile(src_, original);
    writeFile(victim, precious);
    if (hard) {
      fs::create_hard_link(victim, after_);
    } else {
      fs::create_symlink(victim, after_);
    }

    EXPECT_FALSE(convertFileInPlace(src_));
    EXPECT_EQ(contents(victim), precious);
    EXPECT_EQ(contents(src_), convertedBytes(original));
    EXPECT_EQ(contents(after_), std::nullopt);
    EXPECT_EQ(fs::hard_link_count(victim), 1u);
  }
}

TEST_F(FixTest, LinkUnderTheBackupNameIsReplacedItself) {
  const Bytes precious{'k', 'e', 'e', 'p'};
  const std::string victim = dir_.str("victim.txt");
  Bytes original = trueColourPng();
  writeFile(src_, original);
  writeFile(victim, precious);
  fs::create_symlink(victim, before_);

  EXPECT_FALSE(convertFileInPlace(src_));
  EXPECT_EQ(contents(victim), precious);
  EXPECT_EQ(contents(src_), convertedBytes(original));
  EXPECT_EQ(contents(before_), std::nullopt);
}

TEST_F(FixTest, NewFileIsAnOrdinaryWritableFile) {
  writeFile(src_, trueColourPng());
  ASSERT_EQ(::chmod(src_.c_str(), 0400), 0);
  mode_t old = ::umask(0);
  Error err = convertFileInPlace(src_);
  ::umask(old);
  ASSERT_FALSE(err) << err.message();
  struct stat st;
  ASSERT_EQ(::stat(src_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

}  // namespace
}  // namespace quillmere::fixtest
