// The -fix pass and the watch on a full disk: a small tmpfs mounted for the
// test (which needs the right to mount, as root in CI has; elsewhere it is
// skipped). Each file whose new copy cannot be written is reported with the
// system's error, its original stays as it was, no part of the new copy is
// left to take room, and the pass or the watch goes on; once there is room,
// the next pass or save converts them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "converted.h"
#include "process.h"
#include "program_lines.h"
#include "quillmere/stream.h"
#include "quillmere/vesk.h"
#include "sample_images.h"
#include "temp_dir.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using namespace std::chrono_literals;

Result<PalettedImage> convert(const Bytes& png) {
  MemoryReader in(png);
  return ConvertPNGToVeskPNG(in);
}

// 256 x 256 pixels of 200 colours in no order: a new file of some 60 KiB,
// many pages of the disk.
Bytes noisyPng(uint32_t seed) {
  Bytes rgba;
  uint32_t state = seed;
  for (int i = 0; i < 256 * 256; ++i) {
    state = state * 1103515245u + 12345u;
    uint8_t c = uint8_t((state >> 16) % 200);
    rgba.insert(rgba.end(), {c, uint8_t(c * 3), uint8_t(255 - c), 255});
  }
  return test::makeRgbaPng(256, 256, rgba, false);
}

// How the disk is made full before the pass.
enum class Fill {
  Inodes,    // no file can be created at all
  AllSpace,  // the new file's first byte finds no room
  // Room for about half of the first new file. The pass writes the new files
  // at once, and either may take the room: both are too large for it.
  SomeSpace,
};

class TmpfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mountPoint_ = tmp_.path() / "disk";
    fs::create_directory(mountPoint_);
    if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, "size=2m,nr_inodes=64") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs for the full disk (" << std::strerror(errno)
                   << "); the test needs the right to mount, as root has";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
  }

  std::string path(const std::string& rel) const { return (mountPoint_ / "game" / rel).string(); }

  void put(const std::string& rel, const Bytes& bytes) {
    fs::create_directories(fs::path(path(rel)).parent_path());
    test::writeFile(path(rel), bytes);
  }

  // Fills the disk: files until no inode is left, or one file until no byte
  // is, then gives `room` bytes back.
  void fill(Fill how, size_t room) {
    if (how == Fill::Inodes) {
      for (int i = 0;; ++i) {
        int fd = ::open((mountPoint_ / ("inode" + std::to_string(i))).c_str(),
                        O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) {
          ASSERT_EQ(errno, ENOSPC);
          return;
        }
        ::close(fd);
      }
    }
    const fs::path filler = mountPoint_ / "filler";
    int fd = ::open(filler.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    static const char block[4096] = {};
    off_t size = 0;
    for (;;) {
      ssize_t put = ::write(fd, block, sizeof block);
      if (put <= 0) break;
      size += put;
    }
    ASSERT_EQ(::ftruncate(fd, size - off_t(room)), 0);
    ::close(fd);
  }

  uint64_t freeBytes() const {
    struct statvfs st;
    EXPECT_EQ(::statvfs(mountPoint_.c_str(), &st), 0);
    return uint64_t(st.f_bavail) * st.f_frsize;
  }

  void emptyDisk() {
    for (const auto& entry : fs::directory_iterator(mountPoint_)) {
      if (entry.path().filename() != "game") fs::remove(entry.path());
    }
  }

  test::ScopedTempDir tmp_;
  fs::path mountPoint_;
  bool mounted_ = false;
};

class FullDiskTest : public TmpfsTest, public ::testing::WithParamInterface<Fill> {};

TEST_P(FullDiskTest, EachFileIsReportedAndLeftWholeAndThePassGoesOn) {
  const Fill how = GetParam();
  // Charset, FaceSet and Picture are walked in this order.
  const Bytes hero = noisyPng(12345);
  const Bytes faces = test::encodeSample(test::makeFaceSet(4, true));
  const Bytes title = noisyPng(54321);
  const Bytes heroConverted = test::convertedBytes(hero).value();
  const Bytes titleConverted = test::convertedBytes(title).value();
  const int64_t facesColours = convert(faces).error().PaletteLen();
  put("RPG_RT.exe", {});
  put("Charset/hero.png", hero);
  put("FaceSet/faces.png", faces);
  put("Picture/title.png", title);
  // tmpfs gives room in pages.
  fill(how, how == Fill::SomeSpace ? heroConverted.size() / 2 / 4096 * 4096 : 0);

  const uint64_t freeBefore = freeBytes();

  const std::string heroPath = path("Charset/hero.png"), titlePath = path("Picture/title.png");
  const std::string op = how == Fill::Inodes ? "open " : "write ";
  const std::string full = ": " + std::string(std::strerror(ENOSPC));
  test::ProcessResult r = test::runProcess(QUILLMERE_EXE, {"-fix", path("")});
  EXPECT_EQ(r.stderrText, test::skipped(heroPath, op + heroPath + ".afterVeskFix" + full) +
                              test::skipped(path("FaceSet/faces.png"),
                                            "Palette size is " + std::to_string(facesColours) +
                                                ", which is too big") +
                              test::tooManyColors(facesColours) +
                              test::skipped(titlePath, op + titlePath + ".afterVeskFix" + full) +
                              test::kNoFilesConverted);
  EXPECT_EQ(r.exitStatus, 0);

  // The originals as they were, and no partial new file: the room the
  // failed writes took is free again.
  EXPECT_EQ(test::contents(heroPath), hero);
  EXPECT_EQ(test::contents(titlePath), title);
  EXPECT_EQ(test::contents(path("FaceSet/faces.png")), faces);
  for (const std::string& src : {heroPath, titlePath}) {
    SCOPED_TRACE(src);
    EXPECT_FALSE(fs::exists(src + ".afterVeskFix"));
    EXPECT_FALSE(fs::exists(src + ".beforeVeskFix"));
  }
  EXPECT_EQ(freeBytes(), freeBefore);

  // With room again, the next pass converts both and leaves no temporary file.
  emptyDisk();
  r = test::runProcess(QUILLMERE_EXE, {"-fix", path("")});
  EXPECT_EQ(r.stderrText, test::skipped(path("FaceSet/faces.png"),
                                        "Palette size is " + std::to_string(facesColours) +
                                            ", which is too big") +
                              test::tooManyColors(facesColours) + test::converted(heroPath) +
                              test::converted(titlePath));
  EXPECT_EQ(test::contents(heroPath), heroConverted);
  EXPECT_EQ(test::contents(titlePath), titleConverted);
  for (const std::string& src : {heroPath, titlePath}) {
    EXPECT_FALSE(fs::exists(src + ".afterVeskFix"));
    EXPECT_FALSE(fs::exists(src + ".beforeVeskFix"));
  }
}

// While watching, a save that finds the disk full is that file's line; the
// watch goes on, and once there is room the file's next save is converted.
TEST_F(TmpfsTest, TheWatchOutlivesAFullDisk) {
  const Bytes hero = noisyPng(12345);
  put("RPG_RT.exe", {});
  fs::create_directories(path("Charset"));
  test::ChildProcess child(QUILLMERE_EXE, {path("")});
  std::string line;
  for (const std::string& expected :
       {test::kNoFilesConvertedLine, test::kWaitingLine, test::watchedFolderLine("Charset")}) {
    ASSERT_TRUE(child.readLine(&line, 20s));
    ASSERT_EQ(line, expected);
  }
  // Room for the saved image, and not one page more.
  fill(Fill::AllSpace, (hero.size() + 4095) / 4096 * 4096);
  put("Charset/hero.png", hero);
  const std::string heroPath = path("Charset/hero.png");
  ASSERT_TRUE(child.readLine(&line, 20s));
  EXPECT_EQ(line, test::changedFileFailedLine(
                      heroPath, "write " + heroPath + ".afterVeskFix: " + std::strerror(ENOSPC)));
  EXPECT_EQ(test::contents(heroPath), hero);

  emptyDisk();
  put("Charset/hero.png", hero);  // saved again
  ASSERT_TRUE(child.readLine(&line, 20s));
  EXPECT_EQ(line, test::convertedLine(heroPath));
  EXPECT_EQ(test::contents(heroPath), test::convertedBytes(hero).value());
  child.kill();
}

INSTANTIATE_TEST_SUITE_P(Fills, FullDiskTest,
                         ::testing::Values(Fill::Inodes, Fill::AllSpace, Fill::SomeSpace),
                         [](const auto& info) {
                           switch (info.param) {
                             case Fill::Inodes:
                               return "NoInodeLeft";
                             case Fill::AllSpace:
                               return "NoByteLeft";
                             case Fill::SomeSpace:
                               return "RoomForHalfTheFirstFile";
                           }
                           return "";
                         });

}  // namespace
}  // namespace quillmere
