// The built program's pass under narrowed processor affinities, as `taskset`
// starts it: the workers follow the processors it may use, and the lines do
// not.
#include <sched.h>

#include "cli_fixture.h"
#include "sample_images.h"

namespace quillmere::clitest {
namespace {

// A project of every outcome in three folders, made afresh in the same order
// each time, so that each walk lists the same names in the same order.
void writeProject(const test::ScopedTempDir& dir) {
  test::writeFile(dir.path() / "RPG_RT.exe", {});
  for (const char* folder : {"Charset", "Chipset", "Picture/sub"}) {
    fs::create_directories(dir.path() / folder);
  }
  for (uint32_t i = 0; i < 60; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 6) {
      case 0:
        test::writeFile(dir.path() / "Charset" / ("hero" + n + ".png"),
                        test::encodeSample(test::makeCharset(i)));
        break;
      case 1:
        test::writeFile(dir.path() / "Chipset" / ("world" + n + ".png"),
                        test::encodeSample(test::makeChipset(i)));
        break;
      case 2:
        test::writeFile(dir.path() / "Picture/sub" / ("title" + n + ".png"),
                        test::encodeSample(test::makePicture(i)));
        break;
      case 3:
        test::writeFile(dir.path() / "Charset" / ("many" + n + ".png"), pngWithColours(300));
        break;
      case 4:
        test::writeFile(dir.path() / "Chipset" / ("paletted" + n + ".png"), palettedPng());
        break;
      default:
        test::writeFile(dir.path() / "Picture" / ("text" + n + ".png"), kNotPng);
        break;
    }
  }
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PassAffinityTest, OneTwoOrAllProcessorsGiveTheSameLines) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<cpu_set_t> masks;
  cpu_set_t narrowed;
  CPU_ZERO(&narrowed);
  for (int cpu = 0; cpu < CPU_SETSIZE && masks.size() < 2; ++cpu) {
    if (!CPU_ISSET(cpu, &all)) continue;
    CPU_SET(cpu, &narrowed);
    masks.push_back(narrowed);
  }
  masks.push_back(all);

  std::string first;
  for (const cpu_set_t& mask : masks) {
    SCOPED_TRACE(std::to_string(CPU_COUNT(&mask)) + " processors");
    test::ScopedTempDir dir;
    writeProject(dir);
    // A new process starts with the affinity of the thread that starts it.
    ASSERT_EQ(::sched_setaffinity(0, sizeof mask, &mask), 0);
    ProcessResult r = test::runProcess(QUILLMERE_EXE, {"-fix", dir.str()});
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(r.exitStatus, 0);
    // The project's own path aside.
    std::string lines = r.stderrText;
    for (size_t at; (at = lines.find(dir.str())) != std::string::npos;) {
      lines.replace(at, dir.str().size(), "GAME");
    }
    if (first.empty()) {
      first = lines;
      EXPECT_EQ(count(lines, kConvertedPrefix), 30u) << lines;
      EXPECT_EQ(count(lines, kSkippingPrefix), 20u) << lines;
    } else {
      EXPECT_EQ(lines, first);
    }
  }
}

}  // namespace
}  // namespace quillmere::clitest
