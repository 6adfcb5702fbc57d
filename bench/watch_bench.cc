// The watch loop of the built program, end to end: how long a saved image
// waits until its converted file is in place, and whether a burst of copies
// gets through.
//
//   BM_ConvertInPlace   the in-place fix of one 640x480 image by itself: the
//                       time the loop cannot avoid
//   BM_LatencyRenamed   from the rename that puts an image into a watched
//                       folder to its "Converted" line (written once the new
//                       file is in place); 100 files one after another
//   BM_LatencyWritten   the same from the close of an image written in place
//   BM_CharsetRenamed,  the same for 288x256 charsets, 1000 of them, each
//   BM_CharsetWritten   its own file
//   BM_LongRun/0, /1    $QUILLMERE_BENCH_SAVES saves (default 100,000) of
//                       charsets renamed (/0) or written in place (/1) onto
//                       $QUILLMERE_BENCH_NAMES names in turn (default 1000),
//                       each timed as above: the median and the 99th
//                       percentile of each fifth of the run, the program's
//                       resident memory at its end; with
//                       $QUILLMERE_BENCH_SAMPLES, every time in order into
//                       that file
//   BM_Burst500         500 images copied in at once: every file converted,
//                       or a "Watcher error" line for lost changes, and the
//                       loop still answering afterwards
//
// The latency benchmarks report the median, 90th and 99th percentiles and the
// maximum in milliseconds, and the files lost (no line within 10 s). The
// project lives in $QUILLMERE_BENCH_DIR, else the system's temporary folder.
// $QUILLMERE_BENCH_EXE runs another build of the program (an earlier one, to
// compare in the same run of the machine), else this build's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fix.h"
#include "proc_status.h"
#include "process.h"
#include "program_lines.h"
#include "sample_images.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmere;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 100;

// A 640x480 picture in bands and blocks of some 200 colours, varied by seed.
test::Bytes makeImage(uint32_t seed) {
  test::SampleImage img;
  img.width = 640;
  img.height = 480;
  img.rgba.resize(size_t(img.width) * img.height * 4);
  for (uint32_t y = 0; y < img.height; ++y) {
    for (uint32_t x = 0; x < img.width; ++x) {
      uint32_t c = ((x / 8 + seed) * 7 + (y / 6) * 13) % 200;
      uint8_t* p = &img.rgba[(size_t(y) * img.width + x) * 4];
      p[0] = uint8_t(c * 37);
      p[1] = uint8_t(c * 11 + seed);
      p[2] = uint8_t(255 - c);
      p[3] = 255;
    }
  }
  return test::encodeSample(img);
}

std::string program() {
  const char* exe = std::getenv("QUILLMERE_BENCH_EXE");
  return exe != nullptr ? exe : QUILLMERE_EXE;
}

int intSetting(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atoi(value) : fallback;
}

fs::path benchRoot(const char* name) {
  const char* dirEnv = std::getenv("QUILLMERE_BENCH_DIR");
  fs::path base = dirEnv != nullptr ? fs::path(dirEnv) : fs::temp_directory_path();
  fs::path root = base / name;
  fs::remove_all(root);
  fs::create_directories(root / "Charset");
  test::writeFile(root / "RPG_RT.exe", {});
  return root;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The program watching a project, started and waited for.
class Watching {
 public:
  explicit Watching(const fs::path& root) : child_(program(), {root.string()}) {
    std::string line;
    while (child_.readLine(&line, 10s)) {
      if (line == test::watchedFolderLine("Charset")) {
        ready_ = true;
        break;
      }
    }
  }
  bool ready() const { return ready_; }
  bool readLine(std::string* line, std::chrono::milliseconds timeout) {
    return child_.readLine(line, timeout);
  }
  long pid() const { return child_.pid(); }

 private:
  test::ChildProcess child_;
  bool ready_ = false;
};

// The nearest rank: of 100 samples, the 99th.
double percentile(std::vector<double> samples, int p) {
  std::sort(samples.begin(), samples.end());
  return samples[(samples.size() * size_t(p) + 99) / 100 - (p > 0 ? 1 : 0)];
}

void reportLatencies(benchmark::State& state, std::vector<double> samples, int lost) {
  if (!samples.empty()) {
    state.counters["median_ms"] = percentile(samples, 50);
    state.counters["p90_ms"] = percentile(samples, 90);
    state.counters["p99_ms"] = percentile(samples, 99);
    state.counters["max_ms"] = *std::max_element(samples.begin(), samples.end());
  }
  state.counters["lost"] = lost;
}

void BM_ConvertInPlace(benchmark::State& state) {
  const fs::path root = benchRoot("quillmere-watch-bench-convert");
  const std::string path = (root / "Charset" / "image.png").string();
  std::vector<double> samples;
  uint32_t seed = 0;
  for (auto _ : state) {
    test::writeFile(path, makeImage(seed++));
    auto start = Clock::now();
    if (convertFileInPlace(path)) state.SkipWithError("the conversion failed");
    auto took = Clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    samples.push_back(ms(took));
  }
  reportLatencies(state, samples, 0);
  fs::remove_all(root);
}
BENCHMARK(BM_ConvertInPlace)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kFiles);

// One file after another, each put in place by `save` and timed from its
// return to the file's line.
template <typename Save>
void measureLatency(benchmark::State& state, const char* name, Save save,
                    const std::vector<test::Bytes>& images) {
  const fs::path root = benchRoot(name);
  Watching watching(root);
  if (!watching.ready()) {
    state.SkipWithError("the program did not start watching");
    return;
  }
  std::vector<double> samples;
  int lost = 0, i = 0;
  for (auto _ : state) {
    const fs::path target = root / "Charset" / ("image" + std::to_string(i) + ".png");
    const std::string expected = test::convertedLine(target.string());
    const test::Bytes& bytes = images[size_t(i++) % images.size()];
    auto start = save(root, target, bytes);
    std::string line;
    bool found = false;
    while (!found && watching.readLine(&line, 10s)) found = line == expected;
    auto took = Clock::now() - start;
    if (!found) {
      ++lost;
      continue;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    samples.push_back(ms(took));
  }
  reportLatencies(state, samples, lost);
  fs::remove_all(root);
}

// A paint program's save: the image under a name of its own, renamed onto
// the target.
Clock::time_point saveRenamed(const fs::path& root, const fs::path& target,
                              const test::Bytes& bytes) {
  const fs::path staged = root / "staged.png";
  test::writeFile(staged, bytes);
  fs::rename(staged, target);
  return Clock::now();
}

Clock::time_point saveWritten(const fs::path&, const fs::path& target, const test::Bytes& bytes) {
  test::writeFile(target, bytes);  // returns after the close
  return Clock::now();
}

std::vector<test::Bytes> pictures() {
  std::vector<test::Bytes> images;
  for (int i = 0; i < kFiles; ++i) images.push_back(makeImage(uint32_t(i)));
  return images;
}

std::vector<test::Bytes> charsets() {
  std::vector<test::Bytes> images;
  for (int i = 0; i < kFiles; ++i) images.push_back(test::encodeSample(test::makeCharset(i)));
  return images;
}

void BM_LatencyRenamed(benchmark::State& state) {
  measureLatency(state, "quillmere-watch-bench-renamed", saveRenamed, pictures());
}
BENCHMARK(BM_LatencyRenamed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kFiles);

void BM_LatencyWritten(benchmark::State& state) {
  measureLatency(state, "quillmere-watch-bench-written", saveWritten, pictures());
}
BENCHMARK(BM_LatencyWritten)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kFiles);

constexpr int kCharsetSaves = 1000;

void BM_CharsetRenamed(benchmark::State& state) {
  measureLatency(state, "quillmere-watch-bench-charset-renamed", saveRenamed, charsets());
}
BENCHMARK(BM_CharsetRenamed)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kCharsetSaves);

void BM_CharsetWritten(benchmark::State& state) {
  measureLatency(state, "quillmere-watch-bench-charset-written", saveWritten, charsets());
}
BENCHMARK(BM_CharsetWritten)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kCharsetSaves);

// Many saves onto a fixed set of names, each timed: whether the latency holds
// over a long session, fifth by fifth.
void BM_LongRun(benchmark::State& state) {
  const int saves = intSetting("QUILLMERE_BENCH_SAVES", 100000);
  const int names = std::max(1, intSetting("QUILLMERE_BENCH_NAMES", 1000));
  const std::vector<test::Bytes> images = charsets();
  for (auto _ : state) {
    const fs::path root = benchRoot("quillmere-watch-bench-long");
    Watching watching(root);
    if (!watching.ready()) {
      state.SkipWithError("the program did not start watching");
      return;
    }
    std::vector<double> samples;
    samples.reserve(size_t(saves));
    int lost = 0;
    const auto begun = Clock::now();
    for (int i = 0; i < saves; ++i) {
      const fs::path target = root / "Charset" / ("image" + std::to_string(i % names) + ".png");
      const std::string expected = test::convertedLine(target.string());
      const test::Bytes& bytes = images[size_t(i) % images.size()];
      const auto start =
          state.range(0) == 0 ? saveRenamed(root, target, bytes) : saveWritten(root, target, bytes);
      std::string line;
      bool found = false;
      while (!found && watching.readLine(&line, 10s)) found = line == expected;
      if (!found) {
        ++lost;
        samples.push_back(10000);
        continue;
      }
      samples.push_back(ms(Clock::now() - start));
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begun).count());
    const size_t fifth = samples.size() / 5;
    for (size_t f = 0; f < 5 && fifth > 0; ++f) {
      const std::vector<double> part(samples.begin() + long(f * fifth),
                                     samples.begin() + long((f + 1) * fifth));
      const std::string n = std::to_string(f + 1);
      state.counters["median_ms_" + n] = percentile(part, 50);
      state.counters["p99_ms_" + n] = percentile(part, 99);
    }
    state.counters["max_ms"] = *std::max_element(samples.begin(), samples.end());
    state.counters["lost"] = lost;
    state.counters["rss_kib_end"] = double(test::statusKiB(watching.pid(), "VmRSS"));
    if (const char* out = std::getenv("QUILLMERE_BENCH_SAMPLES")) {
      if (std::FILE* f = std::fopen(out, "w")) {
        for (double sample : samples) std::fprintf(f, "%.4f\n", sample);
        std::fclose(f);
      }
    }
    fs::remove_all(root);
  }
}
BENCHMARK(BM_LongRun)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_Burst500(benchmark::State& state) {
  constexpr int kBurst = 500;
  std::vector<test::Bytes> images;
  for (int i = 0; i < 20; ++i) images.push_back(makeImage(uint32_t(i)));
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path root = benchRoot("quillmere-watch-bench-burst");
    Watching watching(root);
    if (!watching.ready()) {
      state.SkipWithError("the program did not start watching");
      return;
    }
    state.ResumeTiming();

    auto start = Clock::now();
    for (int i = 0; i < kBurst; ++i) {
      test::writeFile(root / "Charset" / ("burst" + std::to_string(i) + ".png"),
                      images[size_t(i) % images.size()]);
    }
    auto copied = Clock::now();
    int converted = 0, watcherErrors = 0, otherLines = 0;
    std::string line;
    while (converted < kBurst && watching.readLine(&line, 10s)) {
      if (line.rfind(test::kConvertedPrefix, 0) == 0) {
        ++converted;
      } else if (line.rfind(test::kWatcherErrorPrefix, 0) == 0) {
        ++watcherErrors;
      } else {
        ++otherLines;
      }
    }
    auto done = Clock::now();

    // Still answering: one more file.
    const fs::path after = root / "after.png";
    test::writeFile(after, images[0]);
    fs::rename(after, root / "Charset" / "after.png");
    bool alive = false;
    while (!alive && watching.readLine(&line, 10s)) {
      alive = line == test::convertedLine((root / "Charset" / "after.png").string());
    }
    state.counters["copy_ms"] = ms(copied - start);
    state.counters["all_converted_ms"] = ms(done - start);
    state.counters["converted"] = converted;
    state.counters["watcher_errors"] = watcherErrors;
    state.counters["other_lines"] = otherLines;
    state.counters["alive"] = alive;
    fs::remove_all(root);
  }
}
BENCHMARK(BM_Burst500)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
