// A paint program saving the same image twice in quick succession while the
// watch loop converts the first save: the second save is never lost. Each
// round saves an image, then, at a random moment 0-10 ms later (most of them
// while the first save is being converted), saves it again with other pixels,
// in place, through a temporary file renamed onto it, or by deleting the
// file and making it anew; the round ends when
// the image holds the second save's pixels, paletted. QUILLMERE_RACE_ROUNDS
// sets the number of rounds (default 300), QUILLMERE_RACE_SEED the moments.
//
// One loss is out of the fix's reach on POSIX: a save in place whose open()
// finds the file before the fix moves it aside but truncates it only after
// the fix has read it back there. Nothing stops such a program from writing
// into the moved file, which the fix then deletes. It takes an open() that
// lasts across the fix's last steps, which read the whole file back: tens of
// microseconds, where an open() takes a few (seen: a save whose open took
// 245 us on a machine with every core busy). A lost save is a failure unless
// its open took that long; such rounds are counted and printed.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "quillmere/png.h"
#include "quillmere/stream.h"
#include "sample_images.h"
#include "settings.h"
#include "watch_fixture.h"

namespace quillmere::clitest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::optional<Image> decode(const Bytes& png) {
  MemoryReader in(png);
  Result<Image> img = DecodePNG(in);
  if (!img) return std::nullopt;
  return std::move(img).value();
}

std::optional<Bytes> readIfThere(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  Bytes bytes;
  uint8_t buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
    bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}

class RacingSavesTest : public WatchTest {
 protected:
  // What the image under relative holds now.
  enum class Holds { Nothing, Unreadable, FirstSave, SecondSaveRaw, SecondSaveConverted, Other };
  friend void PrintTo(Holds h, std::ostream* os) {
    constexpr const char* kNames[] = {"nothing",         "an unreadable file",
                                      "the first save",  "the second save, not converted",
                                      "the second save", "other pixels"};
    *os << kNames[int(h)];
  }
  Holds holds(const std::string& relative, const Image& first, const Image& second) {
    // The loop may be moving the file at this very moment.
    std::optional<Bytes> bytes = readIfThere(dir_.path() / relative);
    if (!bytes) return Holds::Nothing;
    std::optional<Image> now = decode(*bytes);
    if (!now) return Holds::Unreadable;
    if (readsAlike(*now, second)) {
      const bool paletted = bytes->size() > 25 && (*bytes)[25] == 3;  // the IHDR colour type
      return paletted ? Holds::SecondSaveConverted : Holds::SecondSaveRaw;
    }
    return readsAlike(*now, first) ? Holds::FirstSave : Holds::Other;
  }

  // Open with truncation, write, close, as a paint program saves in place;
  // returns how long the open itself took.
  std::chrono::microseconds saveInPlace(const std::string& relative, const Bytes& bytes) {
    const std::string p = (dir_.path() / relative).string();
    const auto begin = Clock::now();
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const auto opened = Clock::now();
    EXPECT_GE(fd, 0) << p;
    if (fd >= 0) {
      EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
      ::close(fd);
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(opened - begin);
  }

  // Deletes the file and makes it anew, as some programs save: for a
  // moment there is no file under the name. (Whatever took the name in that
  // moment, the converted first save among them, is written over.)
  void saveAnew(const std::string& relative, const Bytes& bytes) {
    const std::string p = (dir_.path() / relative).string();
    ::unlink(p.c_str());
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << p;
    if (fd >= 0) {
      EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
      ::close(fd);
    }
  }
};

TEST_F(RacingSavesTest, TheLastSaveIsNeverLost) {
  const int rounds = test::intSetting("QUILLMERE_RACE_ROUNDS", 300);
  const uint32_t seed = test::seedSetting("QUILLMERE_RACE_SEED");
  SCOPED_TRACE("QUILLMERE_RACE_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);

  // A few charsets, each saved twice per round with different pixels.
  constexpr int kImages = 4;
  std::vector<Bytes> saves;
  std::vector<Image> pixels;
  for (uint32_t s = 0; s < 2 * kImages; ++s) {
    saves.push_back(test::encodeSample(test::makeCharset(1000 + s)));
    pixels.push_back(*decode(saves.back()));
  }

  start({"Charset"});
  std::vector<std::string> lines;
  int lostToSlowOpen = 0;
  enum Way { InPlace, ByRename, Anew };
  int ways[3] = {};
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    const int image = round % kImages;
    const std::string name = "Charset/race" + std::to_string(image) + ".png";
    // The first save of this round is the other one of the pair than last
    // time, so that both saves differ from what the file held before.
    const int first = 2 * image + (round / kImages) % 2;
    const int second = 2 * image + 1 - (round / kImages) % 2;
    const Way way = Way(std::uniform_int_distribution<int>(0, 2)(rng));
    ++ways[way];

    std::chrono::microseconds openTook{};
    auto save = [&](const Bytes& bytes) {
      switch (way) {
        case InPlace:
          openTook = saveInPlace(name, bytes);
          break;
        case ByRename:
          saveByRename(name, bytes);
          break;
        case Anew:
          saveAnew(name, bytes);
          break;
      }
    };
    save(saves[first]);
    // The second save's moment is the point of the test, not a wait.
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 10000)(rng)));
    save(saves[second]);

    // The round ends when the loop has converted the second save; the lines
    // it prints meanwhile are kept for the end.
    const auto deadline = Clock::now() + 20s;
    Holds now;
    while ((now = holds(name, pixels[first], pixels[second])) != Holds::SecondSaveConverted &&
           Clock::now() < deadline) {
      std::string line;
      if (child_->readLine(&line, 5ms)) lines.push_back(line);
    }
    constexpr auto kOpenAcrossTheLastSteps = 10us;
    if (now == Holds::FirstSave && way == InPlace && openTook >= kOpenAcrossTheLastSteps) {
      ++lostToSlowOpen;
      continue;
    }
    if (now != Holds::SecondSaveConverted) {
      std::string names, recent;
      for (const auto& entry : fs::directory_iterator(dir_.path() / "Charset")) {
        names += " " + entry.path().filename().string();
      }
      for (size_t i = lines.size() > 6 ? lines.size() - 6 : 0; i < lines.size(); ++i) {
        recent += "\n  " + lines[i];
      }
      constexpr const char* kWays[] = {"in place", "by rename", "anew"};
      FAIL() << "round " << round << ", " << name << " saved " << kWays[way]
             << " (the second open took " << openTook.count() << " us): holds "
             << ::testing::PrintToString(now) << (isPaletted(name) ? ", paletted" : "")
             << "; the folder holds" << names << "; the last lines:" << recent;
    }
  }

  // One more save: once its line comes, every change before it is handled.
  saveByRename("Charset/last.png", pngWithColours(5));
  const std::string lastLine = convertedLine(path("Charset/last.png"));
  for (std::string line = nextLine(); line != lastLine; line = nextLine()) {
    ASSERT_NE(line, "<no line within the deadline>");
    lines.push_back(line);
  }
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind(kConvertedPrefix, 0), 0u) << line;
  }
  // Every image holds its last save, and no temporary name is left.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path() / "Charset")) {
    names.insert(entry.path().filename().string());
  }
  std::set<std::string> expected{"last.png"};
  for (int image = 0; image < std::min(kImages, rounds); ++image) {
    expected.insert("race" + std::to_string(image) + ".png");
  }
  EXPECT_EQ(names, expected);
  std::printf(
      "racing saves: %d rounds (%d in place, %d by rename, %d anew), %zu lines; %d saves lost "
      "to an open across the fix's last steps\n",
      rounds, ways[InPlace], ways[ByRename], ways[Anew], lines.size(), lostToSlowOpen);
}

}  // namespace
}  // namespace quillmere::clitest
