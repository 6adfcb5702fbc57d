// The built program's pass under a limit of address space, as on a machine
// short of memory: no image ends the program, however large its file or its
// picture. Each is its own outcome, and the pass prints every line.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include "cli_fixture.h"
#include "sanitizers.h"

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

TEST_F(CliTest, NoImageEndsThePassUnderAMemoryLimit) {
  if (!QUILLMERE_MEMORY_FIGURES) GTEST_SKIP() << "a limit of address space defeats the sanitizers";
  file("Charset/first.png", pngWithColours(40));
  // A chunk as large as the limit: every byte of the file is read, and
  // compared again after the move aside.
  folder("Chipset");
  writeWithHugeChunk(dir_.path() / "Chipset" / "chunk.png", pngWithColours(50), kLimitKiB * 1024);
  // 16384 x 16384 grey with a key colour: 1 GiB decoded, from a file of
  // some 32 KiB.
  const uint32_t side = 16384;
  const Bytes rows(size_t(side) * (1 + side / 8), 0);
  file("Picture/huge.png", test::makePng(side, side, 1, 0, rows, test::chunk("tRNS", {0, 1})));
  file("System/last.png", pngWithColours(60));

  const std::string limited = "ulimit -v " + std::to_string(kLimitKiB) + " && exec \"$0\" \"$@\"";
  ProcessResult r = test::runProcess("/bin/sh", {"-c", limited, QUILLMERE_EXE, "-fix", path()});
  EXPECT_EQ(r.exitStatus, 0) << r.stderrText;
  EXPECT_EQ(
      r.stderrText,
      skipped(path("Picture/huge.png"), "png: unsupported feature: image too large for memory") +
          converted(path("Charset/first.png")) + converted(path("Chipset/chunk.png")) +
          converted(path("System/last.png")));
  EXPECT_TRUE(isPaletted("Chipset/chunk.png"));
}

}  // namespace
}  // namespace quillmere::clitest
