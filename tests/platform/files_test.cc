// The two file services the in-place fix leans on to leave newer saves
// alone: the version of a file, and the rename that never replaces.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/fault.h"
#include "temp_dir.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

TEST(FileVersionTest, ASaveChangesTheVersion) {
  test::ScopedTempDir dir;
  const std::string path = dir.str("hero.png");
  test::writeFile(path, Bytes(100, 'a'));
  Result<sys::File> file = sys::openRead(path);
  ASSERT_TRUE(file.ok()) << file.error().message();
  const sys::FileVersion read = file->version();
  ASSERT_FALSE(file->close());
  Result<sys::FileVersion> now = sys::versionOf(path);
  ASSERT_TRUE(now.ok()) << now.error().message();
  EXPECT_EQ(now.value(), read);
  EXPECT_EQ(read.size, 100u);

  // Rewritten in place with another size.
  test::writeFile(path, Bytes(101, 'a'));
  EXPECT_FALSE(sys::versionOf(path).value() == read);

  // Replaced by another file of the same size and time. Whole seconds: the
  // Windows C runtime sets no finer time.
  test::writeFile(path, Bytes(100, 'a'));
  const auto time = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(path));
  fs::last_write_time(path, time);
  const sys::FileVersion before = sys::versionOf(path).value();
  test::writeFile(path + ".tmp", Bytes(100, 'b'));
  fs::last_write_time(path + ".tmp", time);
  fs::rename(path + ".tmp", path);
  const sys::FileVersion after = sys::versionOf(path).value();
  EXPECT_EQ(after.size, before.size);
  EXPECT_EQ(after.modified, before.modified);
  EXPECT_FALSE(after == before);

  Result<sys::FileVersion> missing = sys::versionOf(dir.str("missing.png"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message().rfind("stat " + dir.str("missing.png") + ": ", 0), 0u)
      << missing.error().message();
}

bool noChangeTimes = false;
Error changeTimesHook(sys::Op op, const std::string&) {
  return op == sys::Op::ChangeTime && noChangeTimes ? Error::plain("none") : Error();
}

// A save in place of the same size whose last-write time is set back, as a
// program may, or falls within the time's steps (2 s on FAT): the change
// time tells; where the file system keeps none, the bytes at the file's ends
// do, but not a byte between them.
TEST(FileVersionTest, AnInPlaceSaveOfTheSameSizeAndTimeShows) {
  struct Case {
    const char* what;
    bool changeTimes;
    size_t changedAt;
    bool shows;
  } cases[] = {
      {"change time", true, 10000, true},
      {"no change time, a byte at the start", false, 10, true},
      {"no change time, a byte at the end", false, 19990, true},
      {"no change time, a byte in the middle", false, 10000, false},
  };
  sys::setFaultHook(changeTimesHook);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    noChangeTimes = !c.changeTimes;
    test::ScopedTempDir dir;
    const std::string path = dir.str("hero.png");
    Bytes bytes(20000, 'a');
    test::writeFile(path, bytes);
    const auto time = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(path));
    fs::last_write_time(path, time);
    const sys::FileVersion before = sys::versionOf(path).value();
    Result<sys::File> file = sys::openRead(path);
    ASSERT_TRUE(file.ok()) << file.error().message();
    EXPECT_EQ(file->version(), before) << "read open and by name alike";
    ASSERT_FALSE(file->close());
    // A change time's clock may stand still for a few milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bytes[c.changedAt] = 'b';
    test::writeFile(path, bytes);
    fs::last_write_time(path, time);
    const sys::FileVersion after = sys::versionOf(path).value();
    EXPECT_EQ(after.modified, before.modified);
    EXPECT_EQ(after == before, !c.shows);
    // The same save, but for a change time that a rename alone also sets.
    EXPECT_EQ(sys::sameSave(after, before), c.changeTimes || !c.shows);
  }
  sys::setFaultHook(nullptr);
}

TEST(RenameNoReplaceTest, MovesOnlyOntoAFreeName) {
  test::ScopedTempDir dir;
  const std::string from = dir.str("a.png"), to = dir.str("b.png");
  test::writeFile(from, Bytes(3, 'a'));
  test::writeFile(to, Bytes(4, 'b'));
  bool taken = false;
  EXPECT_FALSE(sys::renameNoReplace(from, to, &taken));
  EXPECT_TRUE(taken);
  EXPECT_EQ(test::readFile(from), Bytes(3, 'a'));
  EXPECT_EQ(test::readFile(to), Bytes(4, 'b'));

  fs::remove(to);
  EXPECT_FALSE(sys::renameNoReplace(from, to, &taken));
  EXPECT_FALSE(taken);
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(test::readFile(to), Bytes(3, 'a'));

  Error err = sys::renameNoReplace(from, dir.str("c.png"), &taken);
  EXPECT_FALSE(taken);
  EXPECT_EQ(err.message().rfind("rename " + from + " " + dir.str("c.png") + ": ", 0), 0u)
      << err.message();
}

}  // namespace
}  // namespace quillmere
