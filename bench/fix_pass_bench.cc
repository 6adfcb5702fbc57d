// The whole -fix pass over a project of 1,000 typical images, against what it
// cannot avoid: the library's own conversion of each file (decode, palette,
// remap, check, encode, all in memory) plus one flush to storage per file.
// Each iteration measures the three on the same files, one after the other,
// and reports
//   ratio        pass / (library + flush): the cost of the walk, the other
//                file operations and the logging on top, as a factor
//   flush_share  flush / (library + flush)
//   pass_user_ms, pass_sys_ms  the pass's processor time in the program and
//                in the system, to tell the library's share from the file
//                system's
// The project lives in $QUILLMERE_BENCH_DIR, else the system's temporary
// folder: the flush costs what that disk makes it cost.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sys.h"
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
  testing::Bytes original;
};

// 200 each of charsets, chipsets, facesets, panoramas and pictures, every
// one convertible and every one different.
std::vector<ProjectFile> makeProject(const fs::path& root) {
  fs::create_directories(root);
  testing::writeFile(root / "RPG_RT.exe", {});
  std::vector<ProjectFile> files;
  for (uint32_t i = 0; i < 200; ++i) {
    files.push_back({root / "Charset" / ("hero" + std::to_string(i) + ".png"),
                     testing::encodeSample(testing::makeCharset(i))});
    files.push_back({root / "Chipset" / ("world" + std::to_string(i) + ".png"),
                     testing::encodeSample(testing::makeChipset(i))});
    files.push_back({root / "FaceSet" / ("faces" + std::to_string(i) + ".png"),
                     testing::encodeSample(testing::makeFaceSet(i, false))});
    files.push_back({root / "Panorama" / ("sky" + std::to_string(i) + ".png"),
                     testing::encodeSample(testing::makePanorama(i, false))});
    files.push_back({root / "Picture" / ("title" + std::to_string(i) + ".png"),
                     testing::encodeSample(testing::makePicture(i))});
  }
  for (const ProjectFile& f : files) fs::create_directories(f.path.parent_path());
  return files;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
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

void BM_FixPass(benchmark::State& state) {
  const char* dirEnv = std::getenv("QUILLMERE_BENCH_DIR");
  const fs::path base = dirEnv != nullptr ? fs::path(dirEnv) : fs::temp_directory_path();
  const fs::path root = base / "quillmere-fix-pass-bench";
  const fs::path flushDir = base / "quillmere-fix-pass-bench-flush";
  fs::remove_all(root);
  fs::remove_all(flushDir);
  fs::create_directories(flushDir);
  const std::vector<ProjectFile> files = makeProject(root);
  const std::vector<std::string> args{"quillmere", "-fix", root.string()};

  double passTotal = 0, libraryTotal = 0, flushTotal = 0, passUser = 0, passSystem = 0;
  for (auto _ : state) {
    for (const ProjectFile& f : files) testing::writeFile(f.path, f.original);

    rusage before, after;
    ::getrusage(RUSAGE_SELF, &before);
    auto start = Clock::now();
    int status;
    {
      StderrToNull quiet;
      status = quillmereMain(args);
    }
    double pass = seconds(Clock::now() - start);
    ::getrusage(RUSAGE_SELF, &after);
    passUser += cpuSeconds(after.ru_utime) - cpuSeconds(before.ru_utime);
    passSystem += cpuSeconds(after.ru_stime) - cpuSeconds(before.ru_stime);
    if (status != 0) state.SkipWithError("the pass failed");

    // The library alone, from memory to memory; the outputs are kept for
    // the flush measurement.
    std::vector<testing::Bytes> outputs;
    outputs.reserve(files.size());
    start = Clock::now();
    for (const ProjectFile& f : files) {
      MemoryReader in(f.original);
      Result<PalettedImage> img = ConvertPNGToVeskPNG(in);
      MemoryWriter out;
      if (!img || EncodePNG(out, img.value())) state.SkipWithError("a conversion failed");
      outputs.push_back(std::move(out.bytes()));
    }
    double library = seconds(Clock::now() - start);

    // One flush per file of just written data of the converted size. The
    // files are reused rather than deleted and made anew: on some file
    // systems (ext4 without a journal) every recently freed inode makes the
    // next file's creation dearer, and the harness should not add to that.
    Clock::duration flushTime{};
    for (size_t i = 0; i < outputs.size(); ++i) {
      std::string path = (flushDir / (std::to_string(i) + ".png")).string();
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0 || ::write(fd, outputs[i].data(), outputs[i].size()) != ssize_t(outputs[i].size())) {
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
  fs::remove_all(root);
  fs::remove_all(flushDir);
}
BENCHMARK(BM_FixPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
