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

  // A folder under the backup name is kept, and nothing is written.
  fs::create_directories(before_ + "/inner");
  err = convertFileInPlace(src_);
  EXPECT_TRUE(err.is(errBackupKept)) << err.message();
  EXPECT_EQ(contents(src_), original);
  EXPECT_EQ(contents(after_), std::nullopt);
  EXPECT_TRUE(fs::is_directory(before_ + "/inner"));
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

// A link under the backup name, even one that leads nowhere, is kept as it
// is, and what it names is not touched.
TEST_F(FixTest, LinkUnderTheBackupNameIsKept) {
  const Bytes precious{'k', 'e', 'e', 'p'};
  const std::string victim = dir_.str("victim.txt");
  Bytes original = trueColourPng();
  writeFile(src_, original);
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling" : "to a file");
    fs::remove(before_);
    if (!dangling) writeFile(victim, precious);
    fs::create_symlink(dangling ? dir_.str("nowhere") : victim, before_);

    Error err = convertFileInPlace(src_);
    EXPECT_TRUE(err.is(errBackupKept)) << err.message();
    if (!dangling) {
      EXPECT_EQ(contents(victim), precious);
    }
    EXPECT_EQ(contents(src_), original);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(before_)));
    EXPECT_EQ(contents(after_), std::nullopt);
    fs::remove(victim);
  }
}

// The new file is no more open to others than the old one, nor less: it
// takes the source's mode whatever the umask, and as root its owner and
// group as well.
TEST_F(FixTest, NewFileKeepsTheModeOwnerAndGroup) {
  struct Case {
    mode_t mode;
    mode_t umask;
  } cases[] = {{0600, 022}, {0444, 022}, {0400, 0}, {0664, 077}, {0640, 027}, {0755, 0}};
  const bool root = ::geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " under umask " + std::to_string(c.umask));
    writeFile(src_, trueColourPng());
    ASSERT_EQ(::chmod(src_.c_str(), c.mode), 0);
    // nobody and a group other than root's: what a project shared among
    // users may have.
    if (root) {
      ASSERT_EQ(::chown(src_.c_str(), 65534, 100), 0);
    }
    struct stat before;
    ASSERT_EQ(::stat(src_.c_str(), &before), 0);
    mode_t old = ::umask(c.umask);
    Error err = convertFileInPlace(src_);
    ::umask(old);
    ASSERT_FALSE(err) << err.message();
    struct stat st;
    ASSERT_EQ(::stat(src_.c_str(), &st), 0);
    EXPECT_NE(st.st_ino, before.st_ino) << "not replaced";
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, before.st_uid);
    EXPECT_EQ(st.st_gid, before.st_gid);
    ::chmod(src_.c_str(), 0644);
  }
}

}  // namespace
}  // namespace quillmere::fixtest
