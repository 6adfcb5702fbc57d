// The built program against what this system adds: symbolic links, names
// that differ only in case, permissions and over-long paths.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "cli_fixture.h"

namespace quillmere::clitest {
namespace {

// A file that another program has open for writing is tried again after
// the others, and skipped while it stays open; the others convert.
TEST_F(CliTest, AFileOpenForWritingIsSkippedAfterTheOthers) {
  const Bytes held = pngWithColours(6);
  file("Charset/a.png", pngWithColours(5));
  file("Charset/held.png", held);
  file("Charset/many.png", pngWithColours(300));
  int fd = ::open(path("Charset/held.png").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ProcessResult r = run({"-fix", path()});
  ::close(fd);
  const std::string p = path("Charset/held.png");
  EXPECT_EQ(r.stderrText,
            skipped(path("Charset/many.png"), "Palette size is 300, which is too big") +
                test::tooManyColors(300) +
                skipped(p, p + " is open for writing in another program") +
                converted(path("Charset/a.png")));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(contents("Charset/held.png"), held);
  EXPECT_TRUE(isPaletted("Charset/a.png"));
}

TEST_F(CliTest, AssetFolderThatIsALink) {
  const Bytes png = pngWithColours(3);
  file("real/a.png", png);
  fs::create_directory_symlink(dir_.path() / "real", dir_.path() / "Charset");
  ProcessResult r = run({"-fix", path()});
  EXPECT_EQ(r.stderrText, "Cannot find \"" + path("Charset") +
                              "\", err: cannot Walk non-directory: " + path("Charset") + "\n");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(contents("real/a.png"), png);
}

TEST_F(CliTest, LinksInsideAnAssetFolderAreNotFollowed) {
  const Bytes png = pngWithColours(3);
  file("outside.png", png);
  file("outdir/b.png", png);
  folder("Charset");
  fs::create_symlink(dir_.path() / "outside.png", dir_.path() / "Charset/link.png");
  fs::create_directory_symlink(dir_.path() / "outdir", dir_.path() / "Charset/dirlink");
  ProcessResult r = run({"-fix", path()});
  EXPECT_EQ(r.stderrText, kNoFilesConverted);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(contents("outside.png"), png);
  EXPECT_EQ(contents("outdir/b.png"), png);
  EXPECT_TRUE(fs::is_symlink(dir_.path() / "Charset/link.png"));
}

// Projects made on Windows may spell the folders in any case.
TEST_F(CliTest, NamesFoundIgnoringCase) {
  fs::rename(dir_.path() / "RPG_RT.exe", dir_.path() / "rpg_rt.EXE");
  file("charset/a.png", pngWithColours(3));
  file("FACESET/b.png", pngWithColours(3));
  file("faceset/c.png", pngWithColours(3));  // "FACESET" sorts first and is taken
  file("Chipset/d.png", pngWithColours(3));
  file("chipset/e.png", pngWithColours(3));  // the table's own spelling wins
  ProcessResult r = run({"-fix", path()});
  EXPECT_EQ(r.stderrText, converted(path("charset/a.png")) + converted(path("Chipset/d.png")) +
                              converted(path("FACESET/b.png")));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_FALSE(isPaletted("faceset/c.png"));
  EXPECT_FALSE(isPaletted("chipset/e.png"));
}

TEST_F(CliTest, CaseIsIgnoredOnlyForTheTableNames) {
  fs::remove(dir_.path() / "RPG_RT.exe");
  file("RPG_RT.exe.txt", {});
  ProcessResult r = run({"-fix", path()});
  EXPECT_EQ(r.stderrText, "Unable to find RPG_RT in given folder: " + path() + "/RPG_RT.exe\n");
  EXPECT_EQ(r.exitStatus, 1);
}

// Only Windows asks for help with "/?": here it names a folder.
TEST_F(CliTest, SlashQuestionMarkIsAPath) {
  ProcessResult r = run({"/?"});
  EXPECT_EQ(r.stderrText, "File or folder does not exist.\n");
  EXPECT_EQ(r.exitStatus, 1);
}

TEST_F(CliTest, ProjectWhoseStatusCannotBeRead) {
  // A name longer than the system allows: the path is not absent, it is bad.
  std::string project = path(std::string(NAME_MAX + 1, 'p'));
  ProcessResult r = run({"-fix", project});
  EXPECT_EQ(r.stderrText, "Unable to read the given folder: stat " + project + ": " +
                              std::strerror(ENAMETOOLONG) + "\n");
  EXPECT_EQ(r.exitStatus, 1);
}

TEST_F(CliTest, FolderWithoutReadPermission) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "running as root, where permissions do not stop a listing; "
                    "FolderTooDeepToList makes the listing fail another way";
  }
  const Bytes png = pngWithColours(3);
  file("Charset/a.png", png);
  folder("Chipset/locked");
  ASSERT_EQ(::chmod(path("Chipset/locked").c_str(), 0), 0);
  ProcessResult r = run({"-fix", path()});
  EXPECT_EQ(r.stderrText, "Cannot find \"" + path("Chipset") + "\", err: open " +
                              path("Chipset/locked") + ": " + std::strerror(EACCES) + "\n");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(contents("Charset/a.png"), png);
}

// A chain of folders whose full path passes the system's limit: the walk
// cannot open the deepest ones, as root too.
class DeepChain {
 public:
  DeepChain(const std::string& top, size_t depth) : top_(top), depth_(depth) {
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (size_t i = 0; i < depth && fd >= 0; ++i) {
      ::mkdirat(fd, name().c_str(), 0755);
      int next = ::openat(fd, name().c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    if (fd >= 0) ::close(fd);
  }
  // Removed through descriptors: the paths are too long for the usual calls.
  ~DeepChain() {
    std::vector<int> fds{::open(top_.c_str(), O_RDONLY | O_DIRECTORY)};
    for (size_t i = 0; i + 1 < depth_ && fds.back() >= 0; ++i) {
      fds.push_back(::openat(fds.back(), name().c_str(), O_RDONLY | O_DIRECTORY));
    }
    while (!fds.empty()) {
      if (fds.back() >= 0) {
        ::unlinkat(fds.back(), name().c_str(), AT_REMOVEDIR);
        ::close(fds.back());
      }
      fds.pop_back();
    }
  }
  static std::string name() { return std::string(NAME_MAX, 'd'); }

 private:
  std::string top_;
  size_t depth_;
};

TEST_F(CliTest, FolderTooDeepToList) {
  const Bytes png = pngWithColours(3);
  file("Charset/a.png", png);
  folder("Chipset");
  DeepChain chain(path("Chipset"), PATH_MAX / NAME_MAX + 1);
  ProcessResult r = run({"-fix", path()});
  std::string prefix = "Cannot find \"" + path("Chipset") + "\", err: open " + path("Chipset") +
                       "/" + DeepChain::name() + "/";
  std::string suffix = std::string(": ") + std::strerror(ENAMETOOLONG) + "\n";
  EXPECT_EQ(r.stderrText.substr(0, prefix.size()), prefix);
  ASSERT_GE(r.stderrText.size(), suffix.size());
  EXPECT_EQ(r.stderrText.substr(r.stderrText.size() - suffix.size()), suffix);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(contents("Charset/a.png"), png);
}

}  // namespace
}  // namespace quillmere::clitest
