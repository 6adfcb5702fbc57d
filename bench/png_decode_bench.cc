// The decoder against its floor: DecodePNG of a true-colour file next to a
// bare zlib inflate of the same compressed stream into a preallocated buffer,
// measured in the same run. Counter "ratio" is decode time / inflate time.
// The decoder returns a new image each time, whose pages the system must
// hand out afresh; "fresh_ms" is what touching a new buffer of the image's
// size costs alone, and "ratio_net" the ratio without it.
//
// The images are what artists save for an RPG Maker project: at most 256
// colours drawn in tiles and runs, RGB and RGBA (with transparent areas),
// rows filtered adaptively and compressed at zlib level 6, as common paint
// programs write them.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "png_builder.h"
#include "quillmere/png.h"

namespace {

namespace test = quillmere::test;
using test::Bytes;

struct Sample {
  Bytes file;    // the PNG file
  Bytes stream;  // its zlib stream
  size_t rawSize = 0;
};

// An image of at most 256 colours: 16x16 tiles, each drawn from a few
// palette colours in horizontal runs; with alpha, a third of the tiles are
// fully transparent.
Sample makeSample(uint32_t w, uint32_t h, bool alpha) {
  std::mt19937 rng(w * 31 + h + (alpha ? 1 : 0));
  std::vector<uint32_t> palette(256);
  for (uint32_t& c : palette) c = rng() | 0xFF000000u;
  const size_t channels = alpha ? 4 : 3;
  Bytes pix(size_t(w) * h * channels);
  for (uint32_t ty = 0; ty < h; ty += 16) {
    for (uint32_t tx = 0; tx < w; tx += 16) {
      uint32_t colours[4];
      for (uint32_t& c : colours) c = palette[rng() % 256];
      bool clear = alpha && rng() % 3 == 0;
      for (uint32_t y = ty; y < std::min(h, ty + 16); ++y) {
        // Pixel art repeats rows as often as it runs colours along them.
        if (y > ty && rng() % 3 == 0) {
          std::memcpy(&pix[(size_t(y) * w + tx) * channels],
                      &pix[(size_t(y - 1) * w + tx) * channels],
                      size_t(std::min(w, tx + 16) - tx) * channels);
          continue;
        }
        uint32_t c = colours[rng() % 4];
        for (uint32_t x = tx; x < std::min(w, tx + 16); ++x) {
          if (rng() % 6 == 0) c = colours[rng() % 4];
          uint8_t* p = &pix[(size_t(y) * w + x) * channels];
          uint32_t v = clear ? 0 : c;
          p[0] = uint8_t(v);
          p[1] = uint8_t(v >> 8);
          p[2] = uint8_t(v >> 16);
          if (alpha) p[3] = uint8_t(v >> 24);
        }
      }
    }
  }
  const Bytes raw = test::filterAdaptively(pix, size_t(w) * channels, channels);

  Sample s;
  s.rawSize = raw.size();
  s.stream = test::zlibCompress(raw, 6);
  s.file = test::concat({test::kSignature, test::ihdr(w, h, 8, uint8_t(alpha ? 6 : 2)),
                         test::idatChunks(s.stream), test::iend()});
  return s;
}

void BM_DecodeVsInflate(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const bool alpha = state.range(2) != 0;
  const Sample s = makeSample(w, h, alpha);
  Bytes out(s.rawSize);
  using Clock = std::chrono::steady_clock;
  Clock::duration decodeTime{}, inflateTime{}, freshTime{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    uLongf outLen = uLongf(out.size());
    if (uncompress(out.data(), &outLen, s.stream.data(), uLong(s.stream.size())) != Z_OK) {
      state.SkipWithError("inflate failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    auto t1 = Clock::now();
    quillmere::MemoryReader in(s.file);
    auto img = quillmere::DecodePNG(in);
    if (!img) {
      state.SkipWithError(img.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(img->row(0));
    auto t2 = Clock::now();
    size_t imageBytes = img->stride() * size_t(h);
    img = quillmere::Error::plain("released");
    auto t3 = Clock::now();
    uint8_t* fresh = static_cast<uint8_t*>(std::malloc(imageBytes));
    for (size_t at = 0; at < imageBytes; at += 4096) fresh[at] = 1;
    benchmark::DoNotOptimize(fresh);
    std::free(fresh);
    auto t4 = Clock::now();
    inflateTime += t1 - t0;
    decodeTime += t2 - t1;
    freshTime += t4 - t3;
  }
  auto ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / double(state.iterations());
  };
  state.counters["inflate_ms"] = ms(inflateTime);
  state.counters["decode_ms"] = ms(decodeTime);
  state.counters["fresh_ms"] = ms(freshTime);
  state.counters["ratio"] = ms(decodeTime) / ms(inflateTime);
  state.counters["ratio_net"] = (ms(decodeTime) - ms(freshTime)) / ms(inflateTime);
  state.counters["file_KiB"] = double(s.file.size()) / 1024;
}

BENCHMARK(BM_DecodeVsInflate)
    ->ArgNames({"w", "h", "alpha"})
    ->Args({288, 256, 0})
    ->Args({288, 256, 1})
    ->Args({480, 256, 0})
    ->Args({480, 256, 1})
    ->Args({640, 480, 0})
    ->Args({640, 480, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({4096, 4096, 0})
    ->Args({4096, 4096, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
