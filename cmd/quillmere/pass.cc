// The initial fix pass: workers that start the files in walk order within
// the memory budget, and the one thread that reports them in that order.
#include "pass.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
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

// How a file's fix ended, and the version it left the file in.
struct Outcome {
  Error err;
  std::optional<sys::FileVersion> left;
};

Outcome convertWithRetries(const PassParts& parts, const std::string& path) {
  Outcome out;
  out.err = parts.convert(path, &out.left);
  // Saved again while it was being converted: the newer save is fixed in its
  // turn, at once.
  for (int retry = 0; retry < kSourceChangedRetries && out.err.is(errSourceChanged); ++retry) {
    out.err = parts.convert(path, &out.left);
  }
  return out;
}

// The files of one pass, shared by the workers that convert them and the
// thread that reports them.
//
// Workers take the files in walk order, and start them in walk order too:
// a file starts once the files before it have started, no file running holds
// the same file under another name, and the memory of those running leaves
// room for it (or nothing else holds any). The waits cannot close a circle:
// the file whose turn it is waits only on files that are running, and
// running files wait on nothing.
class PassFiles {
 public:
  PassFiles(const std::vector<std::string>& files, const PassParts& parts)
      : files_(files), parts_(parts), outcomes_(files.size()) {}

  // A worker: converts files until none is left.
  void work();

  // The outcome of file i; waits until it is done.
  Outcome outcomeOf(size_t i);

 private:
  bool mayStart(const FileLook& look) const;

  const std::vector<std::string>& files_;
  const PassParts& parts_;

  std::mutex mu_;
  std::condition_variable turn_;  // a file started or ended
  std::condition_variable done_;  // an outcome was stored
  size_t nextToTake_ = 0;
  size_t nextToStart_ = 0;
  uint64_t memoryInUse_ = 0;
  std::vector<sys::FileIdentity> running_;
  std::vector<std::optional<Outcome>> outcomes_;
};

bool PassFiles::mayStart(const FileLook& look) const {
  // Two names of one file (hard links, a folder mounted twice) would share
  // one set of temporary names if they were one folder's entry, and on
  // Windows one file's sharing: as one after the other.
  if (look.identity &&
      std::find(running_.begin(), running_.end(), *look.identity) != running_.end()) {
    return false;
  }
  if (memoryInUse_ == 0) return true;
  return memoryInUse_ <= parts_.memoryBudget &&
         look.memoryCost <= parts_.memoryBudget - memoryInUse_;
}

void PassFiles::work() {
  for (;;) {
    size_t i;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (nextToTake_ == files_.size()) return;
      i = nextToTake_++;
    }
    // The header is read before the file's turn, while others convert. A
    // file saved anew in between is converted at the cost it had here.
    const FileLook look = parts_.look(files_[i]);
    {
      std::unique_lock<std::mutex> lock(mu_);
      turn_.wait(lock, [&] { return nextToStart_ == i && mayStart(look); });
      ++nextToStart_;
      memoryInUse_ += look.memoryCost;
      if (look.identity) running_.push_back(*look.identity);
    }
    turn_.notify_all();

    Outcome outcome = convertWithRetries(parts_, files_[i]);
    if (look.memoryCost >= kReleaseAfterCost) sys::releaseFreeMemory();

    {
      std::lock_guard<std::mutex> lock(mu_);
      memoryInUse_ -= look.memoryCost;
      if (look.identity) {
        running_.erase(std::find(running_.begin(), running_.end(), *look.identity));
      }
      outcomes_[i] = std::move(outcome);
    }
    turn_.notify_all();
    done_.notify_one();
  }
}

Outcome PassFiles::outcomeOf(size_t i) {
  std::unique_lock<std::mutex> lock(mu_);
  done_.wait(lock, [&] { return outcomes_[i].has_value(); });
  return std::move(*outcomes_[i]);
}

}  // namespace

FileLook lookAtFile(const std::string& path) {
  FileLook look;
  Result<sys::File> file = sys::openRead(path);
  if (!file) return look;
  look.identity = file->version().identity;
  if (Result<PNGHeader> header = ReadPNGHeader(file.value())) {
    // The converted image holds one byte a pixel. The sum stays below 2^64:
    // the decoded size is below 2^63, the file's size below 2^62 wherever
    // it can be read.
    look.memoryCost = header->DecodedSize() + uint64_t(header->width) * uint64_t(header->height) +
                      std::min<uint64_t>(file->version().size, uint64_t{1} << 62);
  }
  (void)file->close();
  return look;
}

SeenVersions runFixPass(const std::vector<std::string>& filesToUpdate, const PassParts& parts) {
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
  SeenVersions seen;
  const auto report = [&](size_t i, const Outcome& outcome) {
    if (outcome.left) seen[filesToUpdate[i]] = *outcome.left;
    if (!outcome.err) {
      isConverted[i] = true;
    } else if (!outcome.err.is(ErrKind::ErrVeskCompatiblePNG)) {
      // Already paletted files count neither as converted nor as skipped.
      parts.log(msg::skippingFile(filesToUpdate[i], outcome.err));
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
  // One more try each, alone: nothing else runs now.
  for (size_t i : stillWritten) report(i, convertWithRetries(parts, filesToUpdate[i]));

  std::vector<std::string> filesConverted;
  for (size_t i = 0; i < filesToUpdate.size(); ++i) {
    if (isConverted[i]) filesConverted.push_back(filesToUpdate[i]);
  }
  if (filesConverted.empty()) {
    parts.log(msg::kNoFilesConverted);
    return seen;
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
  return seen;
}

SeenVersions runFixPass(const std::vector<std::string>& filesToUpdate) {
  PassParts parts;
  parts.workers = std::min(sys::processorCount(), kMaxPassWorkers);
  parts.look = lookAtFile;
  parts.convert = convertFileInPlace;
  parts.syncFolder = sys::syncFolder;
  parts.log = logLine;
  return runFixPass(filesToUpdate, parts);
}

}  // namespace quillmere
