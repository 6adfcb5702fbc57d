// The initial fix pass: workers that start the files in walk order within
// the memory budget, and the one thread that reports them in that order.
#include "pass.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "fix.h"
#include "log.h"
#include "messages.h"
#include "path.h"
#include "platform/files.h"
#include "platform/process.h"
#include "quillmere/png.h"

namespace quillmere {

namespace {

// How often a file that keeps changing while it is converted is tried again
// before it is skipped.
constexpr int kSourceChangedRetries = 3;

// After a file whose conversion held this much, what it freed goes back to
// the system before the next file takes its place in the memory budget.
constexpr uint64_t kReleaseAfterCost = uint64_t{16} << 20;

// A worker keeps the buffers of an image up to about 1920 x 1080 pixels
// for its next file, so that a typical file's memory is not mapped and
// faulted in anew; larger ones go back after their file, and so do all
// where the workers' share of a small budget is less.
constexpr uint64_t kKeptBuffersLimit = uint64_t{16} << 20;

// How a file's fix ended, and what it kept of the file.
struct Outcome {
  Error err;
  FileMemory memory;
};

Outcome convertWithRetries(const PassParts& parts, const std::string& path,
                           const AdmitMemory& admit, ConversionBuffers* buffers) {
  Outcome out;
  out.err = parts.convert(path, &out.memory, admit, buffers);
  // Saved again while it was being converted: the newer save is fixed in its
  // turn, at once.
  for (int retry = 0; retry < kSourceChangedRetries && out.err.is(errSourceChanged); ++retry) {
    out.err = parts.convert(path, &out.memory, admit, buffers);
  }
  return out;
}

// The files of one pass, shared by the workers that convert them and the
// thread that reports them.
//
// Workers take the files in walk order, and start them in walk order too:
// a file starts once the files before it have started, no file running holds
// the same file under another name, no running file waits to grow, and the
// memory of those running leaves room for it (or nothing else holds any).
// A running file whose header, as it is decoded, asks more memory than its
// look did waits until there is room for the difference, or until it is the
// earliest file running. The waits cannot close a circle: the file whose
// turn it is waits only on files that are running, a running file only on
// earlier ones, and the earliest on nothing. The memory of the running files
// but the earliest thus stays within the budget, beside the buffers that the
// workers keep for their next files, which count against it too (at most
// half of it in all).
class PassFiles {
 public:
  PassFiles(const std::vector<std::string>& files, const PassParts& parts)
      : files_(files),
        parts_(parts),
        keptLimit_(std::min(kKeptBuffersLimit,
                            parts.memoryBudget / 2 / uint64_t(std::max(parts.workers, 1)))),
        outcomes_(files.size()) {
    // No allocation under the lock.
    running_.reserve(size_t(std::max(parts.workers, 1)));
  }

  // A worker: converts files until none is left.
  void work();

  // The outcome of file i; waits until it is done.
  Outcome outcomeOf(size_t i);

 private:
  struct Running {
    size_t file;
    std::optional<sys::FileIdentity> identity;
    uint64_t memoryCost;  // as admitted
  };

  bool mayStart(const FileLook& look) const;
  bool fits(uint64_t memoryCost) const;
  // Running file i needs memoryCost in all: waits until it may hold it.
  void admit(size_t i, uint64_t memoryCost);
  std::vector<Running>::iterator runningFile(size_t i);

  const std::vector<std::string>& files_;
  const PassParts& parts_;
  const uint64_t keptLimit_;  // of each worker's buffers

  std::mutex mu_;
  std::condition_variable turn_;  // a file started, grew or ended
  // Outcomes were stored that let the reporting thread log a line or end.
  std::condition_variable done_;
  size_t nextToTake_ = 0;
  size_t nextToStart_ = 0;
  uint64_t memoryInUse_ = 0;      // of the running files
  uint64_t keptMemory_ = 0;       // of the workers' kept buffers
  std::vector<Running> running_;  // in the order they started
  int waitingToGrow_ = 0;
  std::vector<std::optional<Outcome>> outcomes_;
  size_t doneUntil_ = 0;  // the outcomes before it are all stored
};

// Whether an outcome gets its line as soon as it and the files before it are
// done: one left as it is, but for an already paletted file and one tried
// again at the end.
bool logsAtOnce(const Outcome& outcome) {
  return outcome.err && !outcome.err.is(ErrKind::ErrVeskCompatiblePNG) &&
         !outcome.err.is(errStillWritten);
}

bool PassFiles::fits(uint64_t memoryCost) const {
  const uint64_t held = memoryInUse_ + keptMemory_;
  return held <= parts_.memoryBudget && memoryCost <= parts_.memoryBudget - held;
}

bool PassFiles::mayStart(const FileLook& look) const {
  // Two names of one file (hard links, a folder mounted twice) would share
  // one set of temporary names if they were one folder's entry, and on
  // Windows one file's sharing: as one after the other.
  for (const Running& r : running_) {
    if (look.identity && r.identity == look.identity) return false;
  }
  // A file that waits to grow goes first.
  if (waitingToGrow_ > 0) return false;
  return memoryInUse_ == 0 || fits(look.memoryCost);
}

std::vector<PassFiles::Running>::iterator PassFiles::runningFile(size_t i) {
  return std::find_if(running_.begin(), running_.end(),
                      [&](const Running& r) { return r.file == i; });
}

void PassFiles::admit(size_t i, uint64_t memoryCost) {
  std::unique_lock<std::mutex> lock(mu_);
  if (memoryCost <= runningFile(i)->memoryCost) return;
  ++waitingToGrow_;
  // Files start in walk order, so the earliest running file is the first.
  turn_.wait(lock, [&] {
    return running_.front().file == i || fits(memoryCost - runningFile(i)->memoryCost);
  });
  --waitingToGrow_;
  auto self = runningFile(i);
  memoryInUse_ += memoryCost - self->memoryCost;
  self->memoryCost = memoryCost;
  lock.unlock();
  // Files whose turn it is may start now that none waits to grow.
  turn_.notify_all();
}

void PassFiles::work() {
  ConversionBuffers buffers(keptLimit_);
  uint64_t kept = 0;  // of buffers, as counted in keptMemory_
  for (;;) {
    size_t i;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (nextToTake_ == files_.size()) break;
      i = nextToTake_++;
    }
    // The header is read before the file's turn, while others convert. A
    // file saved anew in between asks for its new cost as it is decoded.
    const FileLook look = parts_.look(files_[i]);
    {
      std::unique_lock<std::mutex> lock(mu_);
      turn_.wait(lock, [&] { return nextToStart_ == i && mayStart(look); });
      ++nextToStart_;
      memoryInUse_ += look.memoryCost;
      running_.push_back({i, look.identity, look.memoryCost});
    }
    turn_.notify_all();

    Outcome outcome = convertWithRetries(
        parts_, files_[i], [this, i](uint64_t cost) { admit(i, cost); }, &buffers);

    uint64_t held;
    {
      std::lock_guard<std::mutex> lock(mu_);
      held = runningFile(i)->memoryCost;
    }
    if (buffers.heldBytes() > keptLimit_) buffers.release();
    if (held >= kReleaseAfterCost) sys::releaseFreeMemory();
    const uint64_t keptNow = buffers.heldBytes();

    bool report = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      memoryInUse_ -= held;
      keptMemory_ = keptMemory_ - kept + keptNow;
      kept = keptNow;
      running_.erase(runningFile(i));
      outcomes_[i] = std::move(outcome);
      // The reporting thread is woken only where it has a line to log, or
      // the pass to end: on one processor each wake costs two switches.
      for (; doneUntil_ < outcomes_.size() && outcomes_[doneUntil_]; ++doneUntil_) {
        report = report || logsAtOnce(*outcomes_[doneUntil_]);
      }
      report = report || doneUntil_ == outcomes_.size();
    }
    turn_.notify_all();
    if (report) done_.notify_one();
  }
  // No file left for this worker: its buffers go, and their room with them.
  buffers.release();
  {
    std::lock_guard<std::mutex> lock(mu_);
    keptMemory_ -= kept;
  }
  turn_.notify_all();
}

Outcome PassFiles::outcomeOf(size_t i) {
  std::unique_lock<std::mutex> lock(mu_);
  done_.wait(lock, [&] { return outcomes_[i].has_value(); });
  return std::move(*outcomes_[i]);
}

}  // namespace

FileLook lookAtFile(const std::string& path) {
  FileLook look;
  try {
    Result<sys::File> file = sys::openRead(path);
    if (!file) return look;
    look.identity = file->version().identity;
    if (Result<PNGHeader> header = ReadPNGHeader(file.value())) {
      look.memoryCost = header->conversionMemory();
    }
    (void)file->close();
  } catch (const std::bad_alloc&) {
    // A path or an error text that cannot be had: the conversion tells the
    // cost, or fails for itself.
  }
  return look;
}

PassResult runFixPass(const std::vector<std::string>& filesToUpdate, const PassParts& parts) {
  PassFiles files(filesToUpdate, parts);
  std::vector<std::thread> workers;
  const size_t wanted = std::min(size_t(std::max(parts.workers, 1)), filesToUpdate.size());
  for (size_t w = 0; w < wanted; ++w) {
    try {
      workers.emplace_back([&files] { files.work(); });
    } catch (const std::system_error&) {
      break;  // the system has no more threads to give: go on with fewer
    }
  }
  // Not even one: this thread converts them all, then reports.
  if (workers.empty()) files.work();

  // Only this thread logs, in walk order: a file's line waits until the
  // files before it are done.
  std::vector<bool> isConverted(filesToUpdate.size(), false);
  std::vector<size_t> stillWritten;
  PassResult result;
  const auto report = [&](size_t i, const Outcome& outcome) {
    if (outcome.memory.left || outcome.memory.ownKey) {
      result.seen[filesToUpdate[i]] = outcome.memory;
    }
    if (outcome.err.is(errStillWritten)) result.stillWritten.push_back(filesToUpdate[i]);
    if (!outcome.err) {
      isConverted[i] = true;
    } else if (!outcome.err.is(ErrKind::ErrVeskCompatiblePNG)) {
      // Already paletted files count neither as converted nor as skipped.
      parts.log(msg::skippingFile(filesToUpdate[i], outcome.err));
      if (std::string hint = msg::whatToDo(outcome.err); !hint.empty()) parts.log(hint);
    }
  };
  for (size_t i = 0; i < filesToUpdate.size(); ++i) {
    Outcome outcome = files.outcomeOf(i);
    // Another program may still be saving it: it gets the time the others
    // take to finish it.
    if (outcome.err.is(errStillWritten)) {
      stillWritten.push_back(i);
      continue;
    }
    report(i, outcome);
  }
  for (std::thread& worker : workers) worker.join();
  // One more try each, alone: nothing else runs now, so any memory it asks
  // for is within what the pass may hold.
  const AdmitMemory alone = [](uint64_t) {};
  for (size_t i : stillWritten) {
    report(i, convertWithRetries(parts, filesToUpdate[i], alone, nullptr));
  }

  std::vector<std::string> filesConverted;
  for (size_t i = 0; i < filesToUpdate.size(); ++i) {
    if (isConverted[i]) filesConverted.push_back(filesToUpdate[i]);
  }
  if (filesConverted.empty()) {
    parts.log(msg::kNoFilesConverted);
    return result;
  }
  // The new names, once per folder, durable before they are reported.
  std::vector<std::string> folders;
  for (const std::string& path : filesConverted) {
    std::string folder = parentPath(path);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(std::move(folder));
    }
  }
  for (const std::string& folder : folders) {
    if (Error err = parts.syncFolder(folder)) parts.log(msg::folderNotDurable(err));
  }
  for (const std::string& path : filesConverted) parts.log(msg::convertedFile(path));
  return result;
}

PassResult runFixPass(const std::vector<std::string>& filesToUpdate) {
  // What the budget counts is then what the workers hold.
  sys::giveBackLargeBlocks();
  PassParts parts;
  parts.workers = std::min(sys::processorCount(), kMaxPassWorkers);
  // Read once, before any conversion holds memory: what the conversions
  // under way hold comes back as they end, so an image is refused only for
  // more than all of it.
  const uint64_t atHand = sys::memoryAtHand();
  parts.memoryBudget = std::min(kPassMemoryBudget, atHand);
  parts.look = lookAtFile;
  parts.convert = [atHand](const std::string& path, FileMemory* memory, const AdmitMemory& admit,
                           ConversionBuffers* buffers) {
    return convertFileInPlace(
        path, memory,
        [&](const PNGHeader& header) -> Error {
          if (Error err = checkMemoryAtHand(header, atHand)) return err;
          admit(header.conversionMemory());
          return {};
        },
        buffers);
  };
  parts.syncFolder = sys::syncFolder;
  parts.log = logLine;
  return runFixPass(filesToUpdate, parts);
}

}  // namespace quillmere
