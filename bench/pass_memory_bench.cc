// The peak memory of the -fix pass against its memory budget, over three
// projects of 30 large files each. Every run is a child process of the
// program, on all the processors this one may use, whose peak resident
// memory the system reports when it ends (wait4):
//   BM_PassPeak/pictures  pictures of 5000 x 5000 pixels in 40 colours, all
//                         converted
//   BM_PassPeak/photos    photos of 3000 x 3000 pixels in millions of
//                         colours, all refused for too many
//   BM_PassPeak/grown     files of 64 x 64 pixels when the pass looks at
//                         them and of 5000 x 5000 when they are decoded:
//                         saved anew in between, as the program with
//                         injected faults does it, at its conversion's open
// Each reports
//   peak_mib    the child's peak resident memory
//   budget_mib  the budget of the conversions in flight
// The time is the child's wall time. The projects live in
// $QUILLMERE_BENCH_DIR, else the system's temporary folder (some 900 MB).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pass.h"
#include "png_builder.h"
#include "program_lines.h"
#include "sample_images.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace quillmere;
using test::Bytes;

constexpr int kFiles = 30;

// Noise in every channel, stored without compression, as incompressible as
// a photo's grain: some 27 MB a file, nearly a colour a pixel.
Bytes photo(uint32_t side, uint32_t seed) {
  std::minstd_rand rng(seed);
  Bytes rows;
  rows.reserve(size_t(side) * (1 + 3 * size_t(side)));
  for (uint32_t y = 0; y < side; ++y) {
    rows.push_back(0);
    for (uint32_t x = 0; x < 3 * side; ++x) rows.push_back(uint8_t(rng() >> 7));
  }
  return test::pngOf(
      {test::ihdr(side, side, 8, 2), test::idat(test::zlibCompress(rows, 0)), test::iend()});
}

struct ProjectFile {
  fs::path path;
  const Bytes* bytes;
};

struct Project {
  fs::path root;
  std::vector<ProjectFile> files;  // written afresh before each run
  std::string faults;              // QUILLMERE_FAULTS for the faulty program
  std::string expectedLine;        // each file's line begins so
};

void writeBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

fs::path benchBase() {
  const char* dirEnv = std::getenv("QUILLMERE_BENCH_DIR");
  return dirEnv != nullptr ? fs::path(dirEnv) : fs::temp_directory_path();
}

// The three projects; the images are made once and shared.
const Bytes& largePicture() {
  static const Bytes bytes = test::makeSquaresPng(5000);
  return bytes;
}
const Bytes& smallPicture() {
  static const Bytes bytes = test::makeSquaresPng(64);
  return bytes;
}
const std::vector<Bytes>& photos() {
  static const std::vector<Bytes> bytes = [] {
    std::vector<Bytes> all;
    for (uint32_t i = 0; i < 3; ++i) all.push_back(photo(3000, i + 1));
    return all;
  }();
  return bytes;
}

Project makeProject(int which) {
  Project p;
  p.root = benchBase() / ("quillmere-pass-memory-bench-" + std::to_string(which));
  fs::remove_all(p.root);
  fs::create_directories(p.root / "Picture");
  writeBytes(p.root / "RPG_RT.exe", {});
  for (int i = 0; i < kFiles; ++i) {
    // Two digits: no name ends in another, as the fault rules match ends.
    std::string name = std::to_string(i) + ".png";
    // Not "0" + name: g++ 12 at -O3 takes that for an overlapping copy
    // (-Wrestrict).
    if (i < 10) name.insert(name.begin(), '0');
    const fs::path path = p.root / "Picture" / name;
    switch (which) {
      case 0:
        p.files.push_back({path, &largePicture()});
        p.expectedLine = test::kConvertedPrefix;
        break;
      case 1:
        p.files.push_back({path, &photos()[size_t(i) % photos().size()]});
        p.expectedLine = test::kSkippingPrefix;
        break;
      default:
        // The look's open finds the small file; the conversion's open, the
        // large one swapped in just before it.
        p.files.push_back({path, &smallPicture()});
        p.files.push_back({fs::path(path.string() + ".big"), &largePicture()});
        p.faults += "OpenRead:/" + name + ":1:sleep=1;OpenRead:/" + name + ":1:swap=.big;";
        p.expectedLine = test::kConvertedPrefix;
        break;
    }
  }
  return p;
}

struct Run {
  bool ok = false;
  double peakMiB = 0;
  double seconds = 0;
};

// Runs the program on the project, its standard error into a file, and
// checks that every file got the expected line.
Run runPass(const Project& p) {
  for (const ProjectFile& f : p.files) writeBytes(f.path, *f.bytes);
  ::sync();
  const fs::path log = p.root.string() + ".log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string exe = p.faults.empty() ? QUILLMERE_EXE : QUILLMERE_FAULTY_EXE;
  const std::string root = p.root.string();
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  if (!p.faults.empty()) env.push_back("QUILLMERE_FAULTS=" + p.faults);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("-fix"),
                  const_cast<char*>(root.c_str()), nullptr};

  Run run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) return run;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakMiB = double(usage.ru_maxrss) / 1024;  // KiB on Linux

  std::ifstream in(log);
  std::string line;
  int matching = 0;
  while (std::getline(in, line)) matching += line.rfind(p.expectedLine, 0) == 0 ? 1 : 0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && matching == kFiles;
  return run;
}

void BM_PassPeak(benchmark::State& state, int which) {
  const Project project = makeProject(which);
  double peak = 0;
  for (auto _ : state) {
    const Run run = runPass(project);
    if (!run.ok) state.SkipWithError("the pass did not give every file its line");
    state.SetIterationTime(run.seconds);
    peak = std::max(peak, run.peakMiB);
  }
  state.counters["peak_mib"] = peak;
  state.counters["budget_mib"] = double(kPassMemoryBudget >> 20);
  fs::remove_all(project.root);
  fs::remove(project.root.string() + ".log");
}
BENCHMARK_CAPTURE(BM_PassPeak, pictures, 0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK_CAPTURE(BM_PassPeak, photos, 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK_CAPTURE(BM_PassPeak, grown, 2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
