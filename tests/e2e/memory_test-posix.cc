// The built program under a limit of memory, as on a machine short of it, in
// a container or a cgroup: no image ends the program, however large its file
// or its picture. Each is its own outcome, in the pass and in the watch, and
// every line is printed.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "cli_fixture.h"
#include "sanitizers.h"
#include "watch_fixture.h"

namespace quillmere::clitest {
namespace {

// The address space the program is given, its threads' stacks too; in KiB
// as ulimit takes it.
constexpr uint32_t kLimitKiB = 512 * 1024;

// The CRC-32 of crc's bytes followed by n zero bytes, combined from the
// CRC of a MiB of zeros rather than run over them.
uint32_t crcAfterZeros(uint32_t crc, uint64_t n) {
  const Bytes mib(size_t{1} << 20, 0);
  const uLong mibCrc = crc32(0, mib.data(), uInt(mib.size()));
  for (; n >= mib.size(); n -= mib.size()) crc = uint32_t(crc32_combine(crc, mibCrc, mib.size()));
  return uint32_t(crc32(crc, mib.data(), uInt(n)));
}

// The image of png with a private chunk of n zero bytes after its IHDR: a
// hole in the file, so that it takes a few KiB of the disk.
void writeWithHugeChunk(const fs::path& path, const Bytes& png, uint32_t n) {
  constexpr size_t kIhdrEnd = 33;
  Bytes head = test::prefix(png, kIhdrEnd);
  test::appendBE32(head, n);
  const uint8_t type[4] = {'p', 'r', 'I', 'v'};
  head.insert(head.end(), type, type + 4);
  Bytes tail;
  test::appendBE32(tail, crcAfterZeros(uint32_t(crc32(0, type, 4)), n));
  const Bytes rest = test::suffix(png, kIhdrEnd);
  tail.insert(tail.end(), rest.begin(), rest.end());

  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
  const off_t tailAt = off_t(head.size()) + off_t(n);
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), tailAt), ssize_t(tail.size()));
  ::close(fd);
}

// 16384 x 16384 grey with a key colour: 1 GiB decoded, some 1.3 GiB to
// convert, from a file of some 32 KiB.
Bytes hugeImage() {
  const uint32_t side = 16384;
  const Bytes rows(size_t(side) * (1 + side / 8), 0);
  return test::makePng(side, side, 1, 0, rows, test::chunk("tRNS", {0, 1}));
}

// The reason a file too large for the memory at hand is left with, the two
// amounts aside.
const std::string kNotEnoughMemory = "not enough memory for this image: it needs 1282 MiB, and ";
bool isNotEnoughMemory(const std::string& reason) {
  return std::regex_match(reason, std::regex(kNotEnoughMemory + "[0-9]+ MiB are at hand"));
}

TEST_F(CliTest, NoImageEndsThePassUnderAMemoryLimit) {
  if (!QUILLMERE_MEMORY_FIGURES) GTEST_SKIP() << "a limit of address space defeats the sanitizers";
  file("Charset/first.png", pngWithColours(40));
  // A chunk as large as the limit: every byte of the file is read, and
  // compared again after the move aside.
  folder("Chipset");
  writeWithHugeChunk(dir_.path() / "Chipset" / "chunk.png", pngWithColours(50), kLimitKiB * 1024);
  file("Picture/huge.png", hugeImage());
  file("System/last.png", pngWithColours(60));

  const std::string limited = "ulimit -v " + std::to_string(kLimitKiB) + " && exec \"$0\" \"$@\"";
  ProcessResult r = test::runProcess("/bin/sh", {"-c", limited, QUILLMERE_EXE, "-fix", path()});
  EXPECT_EQ(r.exitStatus, 0) << r.stderrText;
  std::istringstream lines(r.stderrText);
  std::string first;
  std::getline(lines, first);
  const std::string skippedPrefix = skippingLine(path("Picture/huge.png"), "");
  ASSERT_EQ(first.rfind(skippedPrefix, 0), 0u) << first;
  EXPECT_TRUE(isNotEnoughMemory(first.substr(skippedPrefix.size()))) << first;
  EXPECT_EQ(r.stderrText.substr(first.size() + 1), converted(path("Charset/first.png")) +
                                                       converted(path("Chipset/chunk.png")) +
                                                       converted(path("System/last.png")));
  EXPECT_TRUE(isPaletted("Chipset/chunk.png"));
}

// The limit of a cgroup as the program sees it: in a mount namespace of its
// own, each memory cgroup hierarchy's mount covered by a folder whose top
// sets the limit, which the program reads walking up from its own cgroup.
// Not enforced, so that the test cannot end in the kernel's kill; the
// program must refuse of itself. The shell command that sets it up, or
// nothing where the system lets no namespace be made (only root may).
std::optional<std::string> cgroupView(const fs::path& scratch, uint64_t limit) {
  if (test::runProcess("/bin/sh", {"-c", "unshare -m true"}).exitStatus != 0) return std::nullopt;
  std::ifstream mountinfo("/proc/self/mountinfo");
  std::string command, line;
  int n = 0;
  while (std::getline(mountinfo, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string field; fields >> field;) f.push_back(field);
    const auto dash = std::find(f.begin(), f.end(), "-");
    if (f.size() < 5 || f.end() - dash < 4) continue;
    const bool v2 = dash[1] == "cgroup2";
    const bool v1 =
        dash[1] == "cgroup" && ("," + dash[3] + ",").find(",memory,") != std::string::npos;
    if (!v1 && !v2) continue;
    const fs::path view = scratch / ("cgroup" + std::to_string(n++));
    fs::create_directories(view);
    const std::string text = std::to_string(limit) + "\n";
    test::writeFile(view / (v2 ? "memory.max" : "memory.limit_in_bytes"),
                    Bytes(text.begin(), text.end()));
    command += "mount --bind '" + view.string() + "' '" + f[4] + "' || exit 1\n";
  }
  if (n == 0) return std::nullopt;
  const fs::path script = scratch / "enter.sh";
  command += "exec \"$@\"\n";
  test::writeFile(script, Bytes(command.begin(), command.end()));
  return "exec unshare -m /bin/sh '" + script.string() + "' \"$0\" \"$@\"";
}

// The watch of the case: an image that needs more than the memory
// limit (1 GiB) is that file's line, in the pass and in the watch, and the
// watch goes on. Under a cgroup's limit where the machine lets the test set
// one, else a limit of address space.
TEST_F(WatchTest, AnImageTooLargeForTheMemoryLimitIsItsLineAndTheWatchGoesOn) {
  constexpr uint64_t kLimit = uint64_t{1} << 30;
  std::optional<std::string> limited = cgroupView(dir_.path() / "view", kLimit);
  if (!limited) {
    if (!QUILLMERE_MEMORY_FIGURES) {
      GTEST_SKIP() << "no cgroup view, and a limit of address space defeats the sanitizers";
    }
    limited = "ulimit -v " + std::to_string(kLimit / 1024) + " && exec \"$0\" \"$@\"";
  }
  const Bytes huge = hugeImage();
  file("Picture/huge.png", huge);
  folder("Charset");
  child_ = std::make_unique<test::ChildProcess>(
      "/bin/sh", std::vector<std::string>{"-c", *limited, QUILLMERE_EXE, path()});
  const std::string skippedPrefix = skippingLine(path("Picture/huge.png"), "");
  const std::string first = nextLine();
  ASSERT_EQ(first.rfind(skippedPrefix, 0), 0u) << first;
  EXPECT_TRUE(isNotEnoughMemory(first.substr(skippedPrefix.size()))) << first;
  ASSERT_EQ(nextLine(), kNoFilesConvertedLine);
  expectWaiting({"Charset", "Picture"});

  saveByRename("Charset/huge.png", huge);
  const std::string failedPrefix = changedFileFailedLine(path("Charset/huge.png"), "");
  const std::string failed = nextLine();
  ASSERT_EQ(failed.rfind(failedPrefix, 0), 0u) << failed;
  EXPECT_TRUE(isNotEnoughMemory(failed.substr(failedPrefix.size()))) << failed;
  expectNothingBefore("Charset/last.png");
  EXPECT_TRUE(contents("Charset/huge.png") == huge) << "the file was changed";
}

}  // namespace
}  // namespace quillmere::clitest
