// The initial pass in-process over made-up files: its lines and their order
// never depend on the number of workers or their timing, and the files in
// flight keep within the memory budget.
#include "pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fix.h"
#include "program_lines.h"

namespace quillmere::clitest {
namespace {

using test::converted;
using test::skipped;

// ---------------------------------------------------------------------------
// The pass in-process. Each made-up file's attempts have fixed outcomes and
// random durations, so that the workers end their files in ever other orders.

struct FakeFile {
  std::vector<Error> attempts;  // the outcomes in turn; the last one repeats
  uint64_t cost = 0;            // as the look finds it
  std::optional<sys::FileIdentity> identity;
  // Added to each attempt's random duration.
  std::chrono::microseconds longer{0};
  // As each attempt's decoding finds it, when not the look's: the file was
  // saved anew between the look and the conversion.
  uint64_t decodedCost = 0;
  // What its conversion leaves in its worker's buffers.
  size_t keeps = 0;
};

std::string fakePath(size_t i) {
  // Built in steps: GCC 12 warns of an overlap that cannot be in "f" + text.
  std::string path = "f";
  path += std::to_string(i);
  path += ".png";
  return path;
}

class FakePass {
 public:
  explicit FakePass(std::vector<FakeFile> files) : files_(std::move(files)) {
    for (size_t i = 0; i < files_.size(); ++i) paths_.push_back(fakePath(i));
  }

  // Called as file i's first attempt begins, on its worker.
  std::function<void(size_t)> atStart;
  // With company, the first file's conversion waits until another one has
  // begun, so that two workers surely convert at once.
  bool company = false;

  // The pass's standard error.
  std::string run(int workers, uint32_t seed, uint64_t budget = kPassMemoryBudget) {
    lines_.clear();
    lineFiles_ = 0;
    attempts_.assign(files_.size(), 0);
    begun_ = 0;
    running_.clear();
    admitted_.assign(files_.size(), 0);
    keptAtStart_.assign(files_.size(), 0);
    kept_.clear();
    mostAtOnce_ = 0;
    mostSharedMemory_ = 0;
    seed_ = seed;
    budget_ = budget;
    const std::thread::id logger = std::this_thread::get_id();
    PassParts parts;
    parts.workers = workers;
    parts.memoryBudget = budget;
    parts.look = [this](const std::string& path) {
      const FakeFile& f = files_[indexOf(path)];
      return FileLook{f.cost, f.identity};
    };
    parts.convert = [this](const std::string& path, FileMemory* memory, const AdmitMemory& admit,
                           ConversionBuffers* buffers) {
      return convert(indexOf(path), &memory->left, admit, buffers);
    };
    parts.syncFolder = [](const std::string&) { return Error(); };
    parts.log = [this, logger](std::string_view line) {
      EXPECT_EQ(std::this_thread::get_id(), logger) << "only the pass's own thread logs";
      std::lock_guard<std::mutex> lock(stateMu_);
      lines_ += std::string(line) + "\n";
      // The file a "Skipping file" line names, and with it every file before
      // it, is done: none of them is converted any more.
      const std::string prefix = test::kSkippingPrefix;
      if (line.substr(0, prefix.size()) == prefix) {
        const std::string rest(line.substr(prefix.size()));
        lineFiles_ = std::max(lineFiles_, indexOf(rest.substr(0, rest.find(','))) + 1);
      }
      lineLogged_.notify_all();
    };
    PassResult result = runFixPass(paths_, parts);
    seen_ = std::move(result.seen);
    stillWritten_ = std::move(result.stillWritten);
    return lines_;
  }

  // The versions the last run returned.
  const SeenFiles& seen() const { return seen_; }
  // What file i's worker kept in its buffers when the file's last attempt
  // began.
  uint64_t keptAtStart(size_t i) const { return keptAtStart_[i]; }

  // The most conversions at once in the last run, and the most memory that
  // two or more held together.
  int mostAtOnce() const { return mostAtOnce_; }
  uint64_t mostSharedMemory() const { return mostSharedMemory_; }

  // Waits until the line of file i has been logged; false at the deadline.
  bool waitForLineOf(size_t i) {
    std::unique_lock<std::mutex> lock(stateMu_);
    return lineLogged_.wait_for(lock, std::chrono::seconds(10), [&] { return lineFiles_ > i; });
  }

 private:
  size_t indexOf(const std::string& path) const {
    return size_t(std::find(paths_.begin(), paths_.end(), path) - paths_.begin());
  }

  // The memory of the files converting, as their costs were admitted, and of
  // the buffers the workers keep: within the budget but for one of them, and
  // within it altogether while none has grown past its look and two or more
  // hold any (a file that costs nothing, its header unreadable, may run
  // beside one that alone holds more than the budget). The pass's own view
  // holds at least these files, costs and buffers.
  void checkMemory(const std::string& event) {
    uint64_t memory = 0, largest = 0;
    for (const auto& [buffers, bytes] : kept_) memory += bytes;
    size_t holding = 0;
    bool grown = false;
    for (size_t r : running_) {
      memory += admitted_[r];
      largest = std::max(largest, admitted_[r]);
      holding += admitted_[r] > 0 ? 1 : 0;
      grown = grown || admitted_[r] > files_[r].cost;
    }
    EXPECT_LE(memory - largest, budget_) << event;
    if (holding > 1 && !grown) {
      EXPECT_LE(memory, budget_) << event;
      mostSharedMemory_ = std::max(mostSharedMemory_, memory);
    }
  }

  // Leaves file i in a version whose size counts its attempts, as the fix
  // does, but for a newer save.
  Error convert(size_t i, std::optional<sys::FileVersion>* left, const AdmitMemory& admit,
                ConversionBuffers* buffers) {
    const FakeFile& f = files_[i];
    int attempt;
    {
      std::unique_lock<std::mutex> lock(stateMu_);
      attempt = attempts_[i]++;
      // The last try of a file still being written runs with none.
      if (buffers != nullptr) kept_[buffers] = keptAtStart_[i] = buffers->heldBytes();
      const int begunBefore = begun_++;
      if (isLastTry(f, attempt)) {
        EXPECT_TRUE(running_.empty()) << fakePath(i) << " tried again beside another file";
      } else {
        EXPECT_LE(lineFiles_, i) << fakePath(i) << " converted after its line or a later one";
      }
      // Two names of one file never at once.
      for (size_t other : running_) {
        EXPECT_FALSE(f.identity && files_[other].identity == f.identity)
            << fakePath(i) << " and " << fakePath(other) << " at once";
      }
      running_.push_back(i);
      admitted_[i] = std::max(admitted_[i], f.cost);
      checkMemory(fakePath(i) + " joined");
      mostAtOnce_ = std::max(mostAtOnce_, int(running_.size()));
      runningChanged_.notify_all();
      // Waits for the event, a conversion begun, not for two running: the
      // second may end before this thread wakes (under Wine it often does).
      // One that began before, and is running still, counts too: it may be
      // waiting to grow, and no other starts meanwhile.
      if (company && i == 0 && attempt == 0) {
        EXPECT_TRUE(runningChanged_.wait_for(lock, std::chrono::seconds(10), [&] {
          return begun_ > begunBefore + 1 || running_.size() > 1;
        })) << "no second conversion began while the first one waited";
      }
    }
    if (attempt == 0 && atStart) atStart(i);
    // As the fix does once it has read the header; this may wait.
    const uint64_t decoded = f.decodedCost > 0 ? f.decodedCost : f.cost;
    admit(decoded);
    {
      std::lock_guard<std::mutex> lock(stateMu_);
      admitted_[i] = std::max(admitted_[i], decoded);
      checkMemory(fakePath(i) + " grew");
    }
    std::minstd_rand rng(seed_ * 1000003u + uint32_t(i) * 131u + uint32_t(attempt));
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 400) + f.longer);
    {
      std::lock_guard<std::mutex> lock(stateMu_);
      if (f.keeps > 0 && buffers != nullptr) {
        // As a conversion does: what it needs, from the buffers if they have it.
        ByteBuffer kept = buffers->take(f.keeps);
        EXPECT_TRUE(kept.resize(f.keeps));
        buffers->give(std::move(kept));
        kept_[buffers] = buffers->heldBytes();
      }
      running_.erase(std::find(running_.begin(), running_.end(), i));
      if (!isLastTry(f, attempt)) {
        EXPECT_LE(lineFiles_, i) << "a line came before " << fakePath(i) << " was done";
      }
    }
    const Error& err = outcomeOf(f, attempt);
    left->reset();
    if (!err.is(errSourceChanged) && !err.is(errStillWritten)) {
      *left = sys::FileVersion{{7, i}, uint64_t(attempt) + 1, 0};
    }
    return err;
  }

  static const Error& outcomeOf(const FakeFile& f, int attempt) {
    return f.attempts[std::min(size_t(attempt), f.attempts.size() - 1)];
  }
  // The try after all the others of a file still being written.
  static bool isLastTry(const FakeFile& f, int attempt) {
    return attempt > 0 && outcomeOf(f, attempt - 1).is(errStillWritten);
  }

  const std::vector<FakeFile> files_;
  std::vector<std::string> paths_;
  uint32_t seed_ = 0;
  uint64_t budget_ = 0;

  std::mutex stateMu_;
  std::condition_variable lineLogged_, runningChanged_;
  std::string lines_;
  size_t lineFiles_ = 0;  // files whose line, or a later file's, is logged
  std::vector<int> attempts_;
  int begun_ = 0;  // conversions begun in this run
  std::vector<size_t> running_;
  std::vector<uint64_t> admitted_;  // by file: the most memory it was let hold
  std::vector<uint64_t> keptAtStart_;
  // By worker: what its buffers held when its last conversion began or ended
  // (the pass may let them go after that).
  std::map<const ConversionBuffers*, uint64_t> kept_;
  int mostAtOnce_ = 0;
  uint64_t mostSharedMemory_ = 0;
  SeenFiles seen_;
  std::vector<std::string> stillWritten_;
};

const Error kTooBig = Error::veskPaletteTooBig(300);
const Error kPaletted = Error::veskCompatiblePNG(20);
const Error kDecodeError = Error::veskDecode(Error::plain("png: invalid format: not a PNG file"));
Error changed(size_t i) { return Error::ofCallerKind(errSourceChanged, fakePath(i) + " changed"); }

FakeFile withAttempts(std::vector<Error> attempts) { return {std::move(attempts), 0, {}, {}}; }

// The serial pass's lines: the "Skipping file" lines of the files' last
// outcomes in walk order, then the "Converted" lines.
TEST(PassTest, TheLinesAreTheSerialPassesAtEveryWorkerCountAndTiming) {
  // By i % 6: converted; too many colours; already paletted; saved again
  // twice, then converted; saved again at every attempt; not a PNG file.
  auto attemptsOf = [](size_t i) -> std::vector<Error> {
    switch (i % 6) {
      case 0:
        return {Error()};
      case 1:
        return {kTooBig};
      case 2:
        return {kPaletted};
      case 3:
        return {changed(i), changed(i), Error()};
      case 4:
        return {changed(i)};
      default:
        return {kDecodeError};
    }
  };
  std::vector<FakeFile> files;
  std::string skips, conversions;
  for (size_t i = 0; i < 48; ++i) {
    files.push_back(withAttempts(attemptsOf(i)));
    const Error& last = files.back().attempts.back();
    if (!last) {
      conversions += converted(fakePath(i));
    } else if (!last.is(ErrKind::ErrVeskCompatiblePNG)) {
      skips += skipped(fakePath(i), last.message());
      if (last.is(ErrKind::ErrVeskPaletteTooBig)) skips += test::tooManyColors(300);
    }
  }
  FakePass pass(std::move(files));
  for (int workers : {1, 2, 3, 4, 8, 16}) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(std::to_string(workers) + " workers, seed " + std::to_string(seed));
      pass.company = workers > 1;
      EXPECT_EQ(pass.run(workers, seed), skips + conversions);
      // The version each file was left in after its last attempt, but for a
      // file whose every attempt met a newer save.
      for (size_t i = 0; i < 48; ++i) {
        auto it = pass.seen().find(fakePath(i));
        if (i % 6 == 4) {
          EXPECT_TRUE(it == pass.seen().end()) << fakePath(i);
        } else {
          ASSERT_TRUE(it != pass.seen().end()) << fakePath(i);
          EXPECT_EQ(it->second.left->size, i % 6 == 3 ? 3u : 1u) << fakePath(i);
        }
      }
      EXPECT_GE(pass.mostAtOnce(), std::min(workers, 2));
      EXPECT_LE(pass.mostAtOnce(), workers);
    }
  }
  FakePass nothing({withAttempts({kPaletted}), withAttempts({kPaletted})});
  EXPECT_EQ(nothing.run(4, 1), test::kNoFilesConverted);
}

// Costs within a budget of 100 and one past it, a file whose header cannot be
// read (0), and four names of one file, the first one slow: the memory of the
// files in flight stays within the budget, the large one converts alone, and
// the four names one after the other (FakePass checks each conversion as it
// begins).
TEST(PassTest, TheFilesInFlightKeepWithinTheMemoryBudget) {
  const uint64_t costs[] = {30, 60, 10, 45, 250, 0, 30, 20};
  std::vector<FakeFile> files;
  for (size_t i = 0; i < 64; ++i) {
    const bool shared = i >= 10 && i < 14;
    files.push_back({{Error()},
                     costs[i % std::size(costs)],
                     sys::FileIdentity{1, shared ? 10 : i},
                     std::chrono::milliseconds(i == 10 ? 20 : 0)});
  }
  FakePass pass(std::move(files));
  pass.company = true;
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    (void)pass.run(8, seed, 100);
    // The first two at least (30 and 60) at once.
    EXPECT_GE(pass.mostSharedMemory(), 90u);
  }
}

// A worker keeps its buffers for its next file while they are small, and
// they count against the budget (FakePass checks the memory at every start):
// files of 8 MiB, each leaving 3 MiB in its worker's buffers, within a budget
// of 20 MiB, so that once two workers keep buffers one file runs at a time.
// A file that leaves more than a typical image needs gives it back after it,
// and so does every file where the workers' share of the budget is less.
TEST(PassTest, KeptBuffersCountAgainstTheBudgetAndLargeOnesGoBack) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  auto keeping = [](std::initializer_list<size_t> mib, uint64_t cost) {
    std::vector<FakeFile> files;
    for (size_t keeps : mib) {
      FakeFile f = withAttempts({Error()});
      f.cost = cost;
      f.keeps = keeps * kMiB;
      files.push_back(std::move(f));
    }
    return files;
  };
  FakePass pass(keeping({3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, 8 * kMiB));
  for (int workers : {2, 3}) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(std::to_string(workers) + " workers, seed " + std::to_string(seed));
      (void)pass.run(workers, seed, 20 * kMiB);
    }
  }

  FakePass one(keeping({3, 64, 3, 0}, 0));
  (void)one.run(1, 1);
  EXPECT_EQ(one.keptAtStart(1), 3 * kMiB);
  EXPECT_EQ(one.keptAtStart(2), 0u) << "64 MiB kept after their file";
  EXPECT_EQ(one.keptAtStart(3), 3 * kMiB);
  (void)one.run(1, 1, 4 * kMiB);
  EXPECT_EQ(one.keptAtStart(1), 0u) << "3 MiB kept within a budget of 4";
}

// Files saved anew, larger, between the pass's look and their conversion: a
// file that asks more as it is decoded waits for room, or goes past the
// budget as the earliest file running, and no file waits on a later one (the
// pass ends). FakePass checks the memory at every start and growth; the
// budget is 100.
TEST(PassTest, AFileThatGrewAfterItsLookWaitsForRoomOrRunsFirst) {
  // By i % 5: 10 grown to 70; 5 grown past the budget, to 150; 30 as looked
  // at; unreadable when looked at (0), 60 when decoded; 20 as looked at.
  const uint64_t looks[] = {10, 5, 30, 0, 20};
  const uint64_t decoded[] = {70, 150, 0, 60, 0};
  std::vector<FakeFile> files;
  std::string lines;
  for (size_t i = 0; i < 40; ++i) {
    // Every third file is saved again once while it is converted: its
    // second attempt asks again.
    FakeFile f = withAttempts(i % 3 == 1 ? std::vector<Error>{changed(i), Error()}
                                         : std::vector<Error>{Error()});
    f.cost = looks[i % 5];
    f.decodedCost = decoded[i % 5];
    f.identity = sys::FileIdentity{1, i};
    files.push_back(std::move(f));
    lines += converted(fakePath(i));
  }
  FakePass pass(std::move(files));
  pass.company = true;
  for (int workers : {2, 4, 8}) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(std::to_string(workers) + " workers, seed " + std::to_string(seed));
      EXPECT_EQ(pass.run(workers, seed, 100), lines);
      EXPECT_GE(pass.mostAtOnce(), 2);
    }
  }
}

// A "Skipping file" line comes as soon as its file and those before it are
// done, not at the end of the pass: the last file's conversion waits for it.
TEST(PassTest, ASkippingLineComesAsSoonAsTheFilesBeforeItAreDone) {
  FakePass pass({withAttempts({Error()}), withAttempts({kTooBig}), withAttempts({Error()})});
  pass.atStart = [&](size_t i) {
    if (i == 2) {
      EXPECT_TRUE(pass.waitForLineOf(1)) << "the line came only after the pass";
    }
  };
  EXPECT_EQ(pass.run(2, 1), skipped(fakePath(1), kTooBig.message()) + test::tooManyColors(300) +
                                converted(fakePath(0)) + converted(fakePath(2)));
}

// A file that another program still has open for writing gets the time the
// others take: it is tried once more, alone, after all of them, and its line
// comes after theirs.
TEST(PassTest, AFileStillBeingWrittenIsTriedAgainAfterTheOthers) {
  const Error held = Error::ofCallerKind(errStillWritten, "held");
  for (int workers : {1, 4}) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(std::to_string(workers) + " workers, seed " + std::to_string(seed));
      FakePass pass({withAttempts({held, Error()}), withAttempts({kTooBig}), withAttempts({held}),
                     withAttempts({Error()}), withAttempts({kDecodeError})});
      EXPECT_EQ(pass.run(workers, seed),
                skipped(fakePath(1), kTooBig.message()) + test::tooManyColors(300) +
                    skipped(fakePath(4), kDecodeError.message()) + skipped(fakePath(2), "held") +
                    converted(fakePath(0)) + converted(fakePath(3)));
      auto first = pass.seen().find(fakePath(0));
      ASSERT_TRUE(first != pass.seen().end());
      EXPECT_EQ(first->second.left->size, 2u) << "the second try left the file";
      EXPECT_TRUE(pass.seen().find(fakePath(2)) == pass.seen().end());
    }
  }
}

}  // namespace
}  // namespace quillmere::clitest
