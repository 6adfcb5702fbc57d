// The -fix pass killed with SIGKILL, over and over: after every kill each
// image is still on disk, whole, under its own name or where an interrupted
// swap leaves it, and one following pass finishes the work.
//
// Every image's original bytes and the bytes its conversion writes are known
// beforehand (and checked once to read alike pixel for pixel), so each name
// is classified by its bytes alone:
//
//   state            S          S.afterVeskFix       S.beforeVeskFix
//   untouched        original   -                    -
//   new-partial      original   a prefix of the new  -
//   new-complete     original   the new file         -
//   between-renames  -          the new file         original
//   backup-left      converted  -                    original
//   done             converted  -                    -
//
// Anything else is a lost or damaged image. From each of these states one
// following pass leaves the image done: it converts S again, replacing a
// leftover new file; it moves the backup back under a missing S; and it
// deletes a backup whose pixels S already holds.
//
// Two ways of killing: right after each single change of the disk in turn
// (a preloaded shim counts opens that create, writes, renames and unlinks),
// on one processor, which visits every state, and then on several, where the
// workers' changes interleave and a kill must find several images mid-swap at
// once; and at random moments of a pass over a few hundred images.
// QUILLMERE_CRASH_KILLS sets how many random kills (default 30);
// QUILLMERE_CRASH_SEED fixes their moments.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "converted.h"
#include "png_builder.h"
#include "process.h"
#include "quillmere/png.h"
#include "quillmere/stream.h"
#include "sample_images.h"
#include "settings.h"
#include "temp_dir.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using Clock = std::chrono::steady_clock;

enum State { Untouched, NewPartial, NewComplete, BetweenRenames, BackupLeft, Done, kStateCount };
constexpr const char* kStateNames[kStateCount] = {"untouched",       "new-partial", "new-complete",
                                                  "between-renames", "backup-left", "done"};

struct ProjectImage {
  std::string rel;  // below the project folder
  Bytes original;
  std::optional<Bytes> converted;  // what the fix writes; none: left alone
};

void expectSamePixels(const Bytes& a, const Bytes& b, const std::string& what) {
  MemoryReader ina(a), inb(b);
  Result<Image> x = DecodePNG(ina), y = DecodePNG(inb);
  ASSERT_TRUE(x && y) << what;
  ASSERT_EQ(x->width(), y->width()) << what;
  ASSERT_EQ(x->height(), y->height()) << what;
  for (int32_t row = 0; row < x->height(); ++row) {
    for (int32_t col = 0; col < x->width(); ++col) {
      ASSERT_EQ(x->at(col, row), y->at(col, row)) << what << " at " << col << "x" << row;
    }
  }
}

// A project of `count` typical images: most convert, some have too many
// colours, some are paletted already.
std::vector<ProjectImage> makeImages(uint32_t count, uint32_t seed) {
  std::vector<ProjectImage> images;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t s = seed + i;
    const std::string n = std::to_string(i);
    switch (i % 10) {
      case 0:
      case 1:
        images.push_back(
            {"Charset/hero" + n + ".png", test::encodeSample(test::makeCharset(s)), {}});
        break;
      case 2:
        images.push_back(
            {"Chipset/world" + n + ".png", test::encodeSample(test::makeChipset(s)), {}});
        break;
      case 3:
        images.push_back(
            {"FaceSet/faces" + n + ".png", test::encodeSample(test::makeFaceSet(s, false)), {}});
        break;
      case 4:
        images.push_back(
            {"Panorama/sky" + n + ".png", test::encodeSample(test::makePanorama(s, false)), {}});
        break;
      case 5:
      case 6:
        images.push_back(
            {"Picture/title" + n + ".png", test::encodeSample(test::makePicture(s)), {}});
        break;
      case 7:
        images.push_back(
            {"FaceSet/shaded" + n + ".png", test::encodeSample(test::makeFaceSet(s, true)), {}});
        break;
      case 8:
        images.push_back(
            {"Panorama/sunset" + n + ".png", test::encodeSample(test::makePanorama(s, true)), {}});
        break;
      default:
        images.push_back({"System/system" + n + ".png", test::makePalettedSystem(s), {}});
        break;
    }
  }
  for (ProjectImage& img : images) {
    img.converted = test::convertedBytes(img.original);
    if (img.converted) expectSamePixels(img.original, *img.converted, img.rel);
  }
  return images;
}

bool isPrefix(const Bytes& part, const Bytes& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

class CrashSafetyTest : public ::testing::Test {
 protected:
  void writeProject(const std::vector<ProjectImage>& images) {
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
    test::writeFile(dir_.path() / "RPG_RT.exe", {});
    for (const ProjectImage& img : images) {
      fs::create_directories((dir_.path() / img.rel).parent_path());
      test::writeFile(dir_.path() / img.rel, img.original);
    }
  }

  // The state of one image below root_; a lost or damaged one fails the test.
  State classify(const ProjectImage& img) {
    const fs::path src = root_ / img.rel;
    std::optional<Bytes> s = test::contents(src);
    std::optional<Bytes> after = test::contents(src.string() + ".afterVeskFix");
    std::optional<Bytes> before = test::contents(src.string() + ".beforeVeskFix");
    if (!img.converted) {
      // A file the library declines never reaches the new file.
      EXPECT_TRUE(s == img.original && !after && !before) << img.rel << " changed";
      return Untouched;
    }
    const Bytes& converted = *img.converted;
    if (s == img.original && !before) {
      if (!after) return Untouched;
      if (*after == converted) return NewComplete;
      if (isPrefix(*after, converted)) return NewPartial;
    } else if (s == converted && !after) {
      if (!before) return Done;
      if (before == img.original) return BackupLeft;
    } else if (!s && after == converted && before == img.original) {
      return BetweenRenames;
    }
    ADD_FAILURE() << img.rel << " is lost or damaged: source "
                  << (s ? std::to_string(s->size()) + " bytes" : "absent") << ", new file "
                  << (after ? std::to_string(after->size()) + " bytes" : "absent") << ", backup "
                  << (before ? std::to_string(before->size()) + " bytes" : "absent");
    return Untouched;
  }

  std::vector<State> classifyAll(const std::vector<ProjectImage>& images) {
    std::vector<State> states;
    for (const ProjectImage& img : images) states.push_back(classify(img));
    // Nothing but the images and their temporary names.
    std::set<fs::path> known{root_ / "RPG_RT.exe"};
    for (const ProjectImage& img : images) {
      const std::string src = (root_ / img.rel).string();
      known.insert({src, src + ".afterVeskFix", src + ".beforeVeskFix"});
    }
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (!entry.is_directory()) {
        EXPECT_TRUE(known.count(entry.path())) << entry.path();
      }
    }
    return states;
  }

  // One pass run to its end, on a copy of the project as the kill left it
  // (the project itself goes on to the next kill), leaves every image done
  // and no temporary name behind.
  void expectFinished(const std::vector<ProjectImage>& images, const std::vector<State>& before) {
    fs::remove_all(copy_.path());
    fs::copy(dir_.path(), copy_.path(), fs::copy_options::recursive);
    test::ProcessResult r = test::runProcess(QUILLMERE_EXE, {"-fix", copy_.str()});
    EXPECT_EQ(r.exitStatus, 0) << r.stderrText;
    root_ = copy_.path();
    std::vector<State> after = classifyAll(images);
    root_ = dir_.path();
    for (size_t i = 0; i < images.size(); ++i) {
      const State want = !images[i].converted ? Untouched : Done;
      EXPECT_EQ(after[i], want) << images[i].rel << " was " << kStateNames[before[i]];
      if (images[i].converted) ++leftAfterPass_[after[i]];
      if (images[i].converted && before[i] != Done) ++finishedFrom_[before[i]];
    }
  }

  // Runs the pass again and again on a fresh copy of images, killed right
  // after its first change of the disk, then its second, and so on, until a
  // pass ends before its kill; checks each kill's disk. Returns the kills.
  int killAfterEachChange(const std::vector<ProjectImage>& images) {
    int kills = 0;
    std::map<std::string, std::string> env = {{"LD_PRELOAD", QUILLMERE_KILL_SHIM}};
    // A sanitizer runtime must otherwise come first among the loaded libraries.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    for (int n = 1;; ++n) {
      EXPECT_LT(n, 1000) << "the pass never ended";
      if (n >= 1000) break;
      writeProject(images);
      const std::vector<State> fresh = classifyAll(images);
      env["QUILLMERE_KILL_AFTER"] = std::to_string(n);
      test::ProcessResult r = test::runProcess(QUILLMERE_EXE, {"-fix", dir_.str()}, {}, env);
      const std::vector<State> now = classifyAll(images);
      if (r.exitStatus == 0) break;  // the whole pass made fewer changes than n
      EXPECT_EQ(r.exitStatus, -1) << r.stderrText;
      if (r.exitStatus != -1) break;
      ++kills;
      tally(fresh, now);
      expectFinished(images, now);
      if (HasFailure()) break;
    }
    return kills;
  }

  // The states that changed since the last look: what this kill left.
  void tally(const std::vector<State>& was, const std::vector<State>& now) {
    int midSwap = 0;
    for (size_t i = 0; i < now.size(); ++i) {
      if (now[i] != was[i]) ++found_[now[i]];
      midSwap += now[i] != Untouched && now[i] != Done ? 1 : 0;
    }
    if (midSwap > 1) ++severalMidSwap_;
  }

  std::string summary() const {
    std::string out = std::to_string(severalMidSwap_) + " kills with several images mid-swap; ";
    for (int s = 0; s < kStateCount; ++s) {
      out += std::string(s ? ", " : "") + kStateNames[s] + " " + std::to_string(found_[s]);
    }
    out += "; after the following passes:";
    for (int s = 0; s < kStateCount; ++s) {
      if (leftAfterPass_[s] > 0) {
        out += std::string(" ") + kStateNames[s] + " " + std::to_string(leftAfterPass_[s]);
      }
    }
    out += ", finished from";
    for (int s = 0; s < Done; ++s) {
      out += std::string(" ") + kStateNames[s] + " " + std::to_string(finishedFrom_[s]);
    }
    return out;
  }

  test::ScopedTempDir dir_, copy_;
  fs::path root_ = dir_.path();
  std::array<int, kStateCount> finishedFrom_{};
  std::array<int, kStateCount> found_{};
  std::array<int, kStateCount> leftAfterPass_{};
  int severalMidSwap_ = 0;
};

TEST_F(CrashSafetyTest, KilledAfterEachChangeOfTheDisk) {
  // A charset, a chipset and a picture convert; a shaded face set has too
  // many colours; a system graphic is paletted already.
  std::vector<ProjectImage> images = makeImages(10, 100);
  std::vector<ProjectImage> few;
  for (size_t i : {0, 2, 5, 7, 9}) few.push_back(images[i]);

  // On one processor the pass makes its changes in one order, so a kill after
  // each of them meets every state of the swap.
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  // A new process starts with the affinity of the thread that starts it.
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const int killsOnOne = killAfterEachChange(few);
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  std::printf("kills after each change on one processor: %d; found %s\n", killsOnOne,
              summary().c_str());
  for (int s = NewPartial; s < kStateCount; ++s) EXPECT_GT(found_[s], 0) << kStateNames[s];

  // On several, the workers' changes interleave as the threads run: some
  // kill must find several images mid-swap at once. Which kill does depends
  // on the timing, so a few rounds are allowed for it.
  if (CPU_COUNT(&all) < 2) return;
  severalMidSwap_ = 0;
  int rounds = 0;
  while (severalMidSwap_ == 0 && rounds < 5 && !HasFailure()) {
    ++rounds;
    killAfterEachChange(few);
  }
  std::printf("rounds on %d processors until several images were mid-swap at once: %d\n",
              CPU_COUNT(&all), rounds);
  EXPECT_GT(severalMidSwap_, 0);
}

TEST_F(CrashSafetyTest, KilledAtRandomMomentsOfAPass) {
  const int totalKills = test::intSetting("QUILLMERE_CRASH_KILLS", 30);
  const uint32_t seed = test::seedSetting("QUILLMERE_CRASH_SEED");
  std::mt19937 rng(seed);
  SCOPED_TRACE("QUILLMERE_CRASH_SEED=" + std::to_string(seed));

  const std::vector<ProjectImage> images = makeImages(300, 1);
  size_t convertible = 0;
  for (const ProjectImage& img : images) convertible += img.converted ? 1 : 0;

  // How long an uninterrupted pass takes here, so that the kills spread over
  // it; it must leave everything done.
  writeProject(images);
  auto start = Clock::now();
  test::ProcessResult whole = test::runProcess(QUILLMERE_EXE, {"-fix", dir_.str()});
  const auto passTime = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  ASSERT_EQ(whole.exitStatus, 0) << whole.stderrText;
  for (State s : classifyAll(images)) ASSERT_TRUE(s == Done || s == Untouched);

  // Rounds from a fresh project, each a chain of passes killed in turn (every
  // pass goes on from what the last one left); after every kill one pass run
  // to its end, on a copy, finishes the work.
  constexpr int kChain = 3;
  int kills = 0, finishedFirst = 0;
  while (kills < totalKills && !HasFailure()) {
    writeProject(images);
    std::vector<State> states = classifyAll(images);
    for (int k = 0; k < kChain && kills < totalKills; ++k) {
      // A pass has less left to do after each kill: aim within what is left.
      size_t left = 0;
      for (size_t i = 0; i < images.size(); ++i) {
        left += images[i].converted && states[i] != Done ? 1 : 0;
      }
      const auto span = passTime * (left + convertible / 20) / convertible;
      const auto delay =
          std::chrono::microseconds(std::uniform_int_distribution<int64_t>(0, span.count())(rng));
      test::ChildProcess child(QUILLMERE_EXE, {"-fix", dir_.str()});
      std::this_thread::sleep_for(delay);
      int status = child.wait(std::chrono::milliseconds(0));  // kills it if it still runs
      if (status == 0) ++finishedFirst;
      ++kills;
      std::vector<State> now = classifyAll(images);
      tally(states, now);
      expectFinished(images, now);
      states = std::move(now);
    }
  }
  std::printf(
      "random kills: %d over passes of %lld ms (%d finished first), %zu images (%zu convert); "
      "found %s\n",
      kills, (long long)(passTime.count() / 1000), finishedFirst, images.size(), convertible,
      summary().c_str());
}

}  // namespace
}  // namespace quillmere
