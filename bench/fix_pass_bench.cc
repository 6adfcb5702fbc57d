// The whole -fix pass over a project of 1,000 typical images.
//
// BM_FixPass, on one worker, against what it cannot avoid: the library's own
// conversion of each file (decode, palette, remap, check, encode, all in
// memory) plus one flush to storage per file. Each iteration measures the
// three on the same files, one after the other, and reports
//   ratio        pass / (library + flush): the cost of the walk, the other
//                file operations and the logging on top, as a factor
//   flush_share  flush / (library + flush)
//   pass_user_ms, pass_sys_ms  the pass's processor time in the program and
//                in the system, to tell the library's share from the file
//                system's
//   faults_per_file  the pass's minor page faults, per file
//   source_bytes, output_bytes  the project's files before and after, in all
//
// BM_FixPassWorkers/N, the pass on N workers (1, 2, 4, 8 and all, at most
// 16). The program has no option for that: as `taskset` would, the benchmark
// narrows its own processors to N before it calls the program's main routine,
// whose workers follow that count and run on those processors. Each iteration
// runs the pass on N workers and then on one, and reports
//   one_worker_ms  the pass on one worker, on the same files
//   speedup        one worker's time / N workers' time
//
// BM_FixPassPaletted, the pass on one worker over the same 1,000 files
// already paletted: every file read and decoded, none written.
//
// BM_FixPassOneImage/N, the pass on one worker over a single picture of
// N x N pixels (1, 4, 16 and 64 million): its time should grow with the
// pixels, no faster. It reports
//   minor_faults  the pass's minor page faults
//   pass_sys_ms   its processor time in the system
//
// BM_FixPassLargePictures/N, the pass on N workers (1 and all) over 32
// pictures of 4096 x 4096 pixels, each 64 MiB decoded and 16 MiB converted,
// against the pass's memory budget. It reports
//   peak_mib    the process's peak resident memory during the pass, above
//               what it held before
//   budget_mib  the budget of the images in flight
//
// BM_SourceDigest/N, the digest the fix takes of the N bytes it reads of a
// file, and once more of the backup after the move aside, against
// BM_SourceCopy/N, keeping a copy of them instead and comparing it: bytes
// per second of each.
//
// The project lives in $QUILLMERE_BENCH_DIR, else the system's temporary
// folder: the flush costs what that disk makes it cost. Before each timed
// pass the restored originals are flushed, so that their write-back does not
// fall into it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "digest.h"
#include "pass.h"
#include "platform/process.h"
#include "proc_status.h"
#include "quillmere.h"
#include "quillmere/png.h"
#include "quillmere/stream.h"
#include "quillmere/vesk.h"
#include "sample_images.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmere;
using Clock = std::chrono::steady_clock;

struct ProjectFile {
  fs::path path;
  test::Bytes original;
};

// 200 each of charsets, chipsets, facesets, panoramas and pictures, every
// one convertible and every one different.
std::vector<ProjectFile> makeProject(const fs::path& root) {
  fs::create_directories(root);
  test::writeFile(root / "RPG_RT.exe", {});
  std::vector<ProjectFile> files;
  for (uint32_t i = 0; i < 200; ++i) {
    files.push_back({root / "Charset" / ("hero" + std::to_string(i) + ".png"),
                     test::encodeSample(test::makeCharset(i))});
    files.push_back({root / "Chipset" / ("world" + std::to_string(i) + ".png"),
                     test::encodeSample(test::makeChipset(i))});
    files.push_back({root / "FaceSet" / ("faces" + std::to_string(i) + ".png"),
                     test::encodeSample(test::makeFaceSet(i, false))});
    files.push_back({root / "Panorama" / ("sky" + std::to_string(i) + ".png"),
                     test::encodeSample(test::makePanorama(i, false))});
    files.push_back({root / "Picture" / ("title" + std::to_string(i) + ".png"),
                     test::encodeSample(test::makePicture(i))});
  }
  for (const ProjectFile& f : files) fs::create_directories(f.path.parent_path());
  return files;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Narrows the calling thread, and the threads it starts, to the first n
// processors it may run on; the old set comes back at the end of the scope.
class OnProcessors {
 public:
  explicit OnProcessors(int n) {
    ::sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < CPU_SETSIZE && n > 0; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &set);
        --n;
      }
    }
    ::sched_setaffinity(0, sizeof set, &set);
  }
  ~OnProcessors() { ::sched_setaffinity(0, sizeof saved_, &saved_); }
  OnProcessors(const OnProcessors&) = delete;
  OnProcessors& operator=(const OnProcessors&) = delete;

 private:
  cpu_set_t saved_;
};

fs::path benchBase() {
  const char* dirEnv = std::getenv("QUILLMERE_BENCH_DIR");
  return dirEnv != nullptr ? fs::path(dirEnv) : fs::temp_directory_path();
}

void restore(const std::vector<ProjectFile>& files) {
  for (const ProjectFile& f : files) test::writeFile(f.path, f.original);
  ::sync();
}
double cpuSeconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// The pass logs one line per file; into /dev/null, so that a terminal's
// speed does not count.
class StderrToNull {
 public:
  StderrToNull() : saved_(::dup(STDERR_FILENO)) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  ~StderrToNull() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// The pass on the processors this thread may use, its wall time in seconds.
double timedPass(const std::vector<std::string>& args, benchmark::State& state) {
  auto start = Clock::now();
  int status;
  {
    StderrToNull quiet;
    status = quillmereMain(args);
  }
  double pass = seconds(Clock::now() - start);
  if (status != 0) state.SkipWithError("the pass failed");
  return pass;
}

void BM_FixPass(benchmark::State& state) {
  const fs::path base = benchBase();
  const fs::path root = base / "quillmere-fix-pass-bench";
  const fs::path flushDir = base / "quillmere-fix-pass-bench-flush";
  fs::remove_all(root);
  fs::remove_all(flushDir);
  fs::create_directories(flushDir);
  const std::vector<ProjectFile> files = makeProject(root);
  const std::vector<std::string> args{"quillmere", "-fix", root.string()};

  double passTotal = 0, libraryTotal = 0, flushTotal = 0, passUser = 0, passSystem = 0;
  double faults = 0;
  double sourceBytes = 0, outputBytes = 0;
  for (const ProjectFile& f : files) sourceBytes += double(f.original.size());
  // Against the library and the flushes one after the other, on one worker.
  OnProcessors one(1);
  for (auto _ : state) {
    restore(files);

    rusage before, after;
    ::getrusage(RUSAGE_SELF, &before);
    const double pass = timedPass(args, state);
    ::getrusage(RUSAGE_SELF, &after);
    passUser += cpuSeconds(after.ru_utime) - cpuSeconds(before.ru_utime);
    passSystem += cpuSeconds(after.ru_stime) - cpuSeconds(before.ru_stime);
    faults += double(after.ru_minflt - before.ru_minflt);

    // The library alone, from memory to memory; the outputs are kept for
    // the flush measurement.
    std::vector<test::Bytes> outputs;
    outputs.reserve(files.size());
    auto start = Clock::now();
    for (const ProjectFile& f : files) {
      MemoryReader in(f.original);
      Result<PalettedImage> img = ConvertPNGToVeskPNG(in);
      MemoryWriter out;
      if (!img || EncodePNG(out, img.value())) state.SkipWithError("a conversion failed");
      outputs.push_back(std::move(out.bytes()));
    }
    double library = seconds(Clock::now() - start);
    outputBytes = 0;
    for (const test::Bytes& o : outputs) outputBytes += double(o.size());

    // One flush per file of just written data of the converted size. The
    // files are reused rather than deleted and made anew: on some file
    // systems (ext4 without a journal) every recently freed inode makes the
    // next file's creation dearer, and the harness should not add to that.
    Clock::duration flushTime{};
    for (size_t i = 0; i < outputs.size(); ++i) {
      std::string path = (flushDir / (std::to_string(i) + ".png")).string();
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0 ||
          ::write(fd, outputs[i].data(), outputs[i].size()) != ssize_t(outputs[i].size())) {
        state.SkipWithError("cannot write the flush file");
        if (fd >= 0) ::close(fd);
        break;
      }
      auto flushStart = Clock::now();
      if (::fsync(fd) != 0) state.SkipWithError("flush failed");
      flushTime += Clock::now() - flushStart;
      ::close(fd);
    }
    double flush = seconds(flushTime);

    state.SetIterationTime(pass);
    passTotal += pass;
    libraryTotal += library;
    flushTotal += flush;
  }
  const double n = double(state.iterations());
  state.counters["library_ms"] = libraryTotal / n * 1e3;
  state.counters["flush_ms"] = flushTotal / n * 1e3;
  state.counters["ratio"] = passTotal / (libraryTotal + flushTotal);
  state.counters["flush_share"] = flushTotal / (libraryTotal + flushTotal);
  state.counters["pass_user_ms"] = passUser / n * 1e3;
  state.counters["pass_sys_ms"] = passSystem / n * 1e3;
  state.counters["faults_per_file"] = faults / n / double(files.size());
  state.counters["source_bytes"] = sourceBytes;
  state.counters["output_bytes"] = outputBytes;
  fs::remove_all(root);
  fs::remove_all(flushDir);
}
BENCHMARK(BM_FixPass)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3);

void BM_FixPassWorkers(benchmark::State& state) {
  const int workers = int(state.range(0));
  const fs::path root = benchBase() / "quillmere-fix-pass-workers-bench";
  fs::remove_all(root);
  const std::vector<ProjectFile> files = makeProject(root);
  const std::vector<std::string> args{"quillmere", "-fix", root.string()};
  double total = 0, oneTotal = 0;
  for (auto _ : state) {
    restore(files);
    double pass;
    {
      OnProcessors narrowed(workers);
      pass = timedPass(args, state);
    }
    double one = pass;
    if (workers > 1) {
      restore(files);
      OnProcessors narrowed(1);
      one = timedPass(args, state);
    }
    state.SetIterationTime(pass);
    total += pass;
    oneTotal += one;
  }
  state.counters["one_worker_ms"] = oneTotal / double(state.iterations()) * 1e3;
  state.counters["speedup"] = oneTotal / total;
  fs::remove_all(root);
}

// The pass over the same project already converted: 1,000 paletted files,
// each decoded and left as it is, on one processor.
void BM_FixPassPaletted(benchmark::State& state) {
  const fs::path root = benchBase() / "quillmere-fix-pass-paletted-bench";
  fs::remove_all(root);
  std::vector<ProjectFile> files = makeProject(root);
  for (ProjectFile& f : files) {
    MemoryReader in(f.original);
    Result<PalettedImage> img = ConvertPNGToVeskPNG(in);
    MemoryWriter out;
    if (!img || EncodePNG(out, img.value())) state.SkipWithError("a conversion failed");
    f.original = out.bytes();
  }
  restore(files);
  const std::vector<std::string> args{"quillmere", "-fix", root.string()};
  OnProcessors one(1);
  for (auto _ : state) state.SetIterationTime(timedPass(args, state));
  fs::remove_all(root);
}
BENCHMARK(BM_FixPassPaletted)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5);

void BM_FixPassOneImage(benchmark::State& state) {
  const uint32_t side = uint32_t(state.range(0));
  const fs::path root = benchBase() / "quillmere-fix-pass-one-image-bench";
  fs::remove_all(root);
  fs::create_directories(root / "Picture");
  test::writeFile(root / "RPG_RT.exe", {});
  const std::vector<ProjectFile> files{
      {root / "Picture" / "large.png", test::makeSquaresPng(side)}};
  const std::vector<std::string> args{"quillmere", "-fix", root.string()};
  OnProcessors one(1);
  double faults = 0, passSystem = 0;
  for (auto _ : state) {
    restore(files);
    rusage before, after;
    ::getrusage(RUSAGE_SELF, &before);
    state.SetIterationTime(timedPass(args, state));
    ::getrusage(RUSAGE_SELF, &after);
    faults += double(after.ru_minflt - before.ru_minflt);
    passSystem += cpuSeconds(after.ru_stime) - cpuSeconds(before.ru_stime);
  }
  state.counters["minor_faults"] = faults / double(state.iterations());
  state.counters["pass_sys_ms"] = passSystem / double(state.iterations()) * 1e3;
  fs::remove_all(root);
}
BENCHMARK(BM_FixPassOneImage)
    ->Arg(1024)
    ->Arg(2048)
    ->Arg(4096)
    ->Arg(8192)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5);

// 1, 2, 4, 8 and all the processors there are, as the pass counts them.
void workerCounts(benchmark::internal::Benchmark* b) {
  const int all = std::min(sys::processorCount(), kMaxPassWorkers);
  for (int n : {1, 2, 4, 8}) {
    if (n < all) b->Arg(n);
  }
  b->Arg(all);
}
BENCHMARK(BM_FixPassWorkers)
    ->Apply(workerCounts)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5);

}  // namespace

// The resident memory of this process in MiB, now and at its peak since the
// last reset (a write of "5" to clear_refs, Linux 4.0 on).
double residentMiB(const char* field) { return double(test::statusKiB(::getpid(), field)) / 1024; }
void resetPeak() {
  int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)!::write(fd, "5", 1);
    ::close(fd);
  }
}

void BM_FixPassLargePictures(benchmark::State& state) {
  const int workers = int(state.range(0));
  const fs::path root = benchBase() / "quillmere-fix-pass-large-bench";
  fs::remove_all(root);
  fs::create_directories(root / "Picture");
  test::writeFile(root / "RPG_RT.exe", {});
  // 4096 x 4096: each file is small, its decoded image is not.
  const test::Bytes picture = test::makeSquaresPng(4096);
  std::vector<ProjectFile> files;
  for (int i = 0; i < 32; ++i) {
    files.push_back({root / "Picture" / ("large" + std::to_string(i) + ".png"), picture});
  }
  const std::vector<std::string> args{"quillmere", "-fix", root.string()};
  double peak = 0;
  for (auto _ : state) {
    restore(files);
    OnProcessors narrowed(workers);
    resetPeak();
    const double before = residentMiB("VmRSS");
    state.SetIterationTime(timedPass(args, state));
    peak = std::max(peak, residentMiB("VmHWM") - before);
  }
  state.counters["peak_mib"] = peak;
  state.counters["budget_mib"] = double(kPassMemoryBudget >> 20);
  fs::remove_all(root);
}
BENCHMARK(BM_FixPassLargePictures)
    ->Arg(1)
    ->Arg(std::min(sys::processorCount(), kMaxPassWorkers))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

namespace {

std::vector<uint8_t> someBytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 131 + (i >> 9));
  return bytes;
}

// In the fix's blocks of 64 KiB.
void BM_SourceDigest(benchmark::State& state) {
  const std::vector<uint8_t> bytes = someBytes(size_t(state.range(0)));
  for (auto _ : state) {
    DigestStream stream;
    for (size_t at = 0; at < bytes.size(); at += 64 * 1024) {
      stream.add(bytes.data() + at, std::min<size_t>(64 * 1024, bytes.size() - at));
    }
    benchmark::DoNotOptimize(stream.digest());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SourceDigest)->Arg(16 << 10)->Arg(1 << 20)->Arg(64 << 20);

void BM_SourceCopy(benchmark::State& state) {
  const std::vector<uint8_t> bytes = someBytes(size_t(state.range(0)));
  for (auto _ : state) {
    std::vector<uint8_t> kept(bytes.begin(), bytes.end());
    benchmark::DoNotOptimize(std::memcmp(kept.data(), bytes.data(), bytes.size()));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SourceCopy)->Arg(16 << 10)->Arg(1 << 20)->Arg(64 << 20);

}  // namespace

BENCHMARK_MAIN();
