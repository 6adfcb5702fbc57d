// The time of a conversion (ConvertPNGToVeskPNG, then EncodePNG into memory)
// next to the floor that the deflate work alone sets on the same image in
// the same run: inflating the source's IDAT data and deflating one index byte
// per pixel at level 6, once with zlib and once with libdeflate. The sources
// are pixel art of the sizes an RPG Maker project holds, a charset, a
// chipset, a faceset, a panorama and a picture, saved the way a paint program
// saves them (per-row filter choice, zlib level 6), and a photo-like picture
// whose colours must all be counted.
//
// After the runs a table gives, per image, the conversion against both
// floors, the parts of the conversion (the decode also on zlib alone, the
// path of every file whose stream libdeflate's result is not taken for),
// the bytes written, and the peak heap use of one conversion.
//
// With QUILLMERE_BENCH_CONVERT_ONCE=IMAGE in the environment the program
// instead converts that image kConvertOnceTimes times in convertOnce() and
// ends, for an instruction count that the machine's load does not blur:
//   valgrind --tool=callgrind --toggle-collect='*convertOnce*' convert_bench
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "heap_counter.h"
#include "png_builder.h"
#include "png_decode_options.h"
#include "quillmere/png.h"
#include "quillmere/vesk.h"
#include "sample_images.h"
#include "vesk_internal.h"

using namespace quillmere;
using Bytes = std::vector<uint8_t>;

namespace {

// The IDAT data of a file, joined: the compressed stream.
Bytes idatOf(const Bytes& png) {
  Bytes stream;
  for (size_t pos = 8; pos + 12 <= png.size();) {
    uint32_t len = uint32_t(png[pos]) << 24 | png[pos + 1] << 16 | png[pos + 2] << 8 | png[pos + 3];
    if (std::memcmp(&png[pos + 4], "IDAT", 4) == 0) {
      stream.insert(stream.end(), png.begin() + long(pos) + 8, png.begin() + long(pos + 8 + len));
    }
    pos += 12 + len;
  }
  return stream;
}

// The Image that the decoder yields for a saved picture: 8-bit colour,
// premultiplied (alpha 255) for colour type 2, straight for type 6.
Image decodedKindOf(const test::SampleImage& pic) {
  const int w = int(pic.width), h = int(pic.height);
  Image img(pic.hasAlpha ? ImageKind::NRGBA8 : ImageKind::RGBA8, w, h);
  if (!img.ensureRows(h, false)) std::abort();
  for (int y = 0; y < h; ++y) {
    std::memcpy(img.row(y), &pic.rgba[size_t(y) * size_t(w) * 4], size_t(w) * 4);
    if (!pic.hasAlpha) {
      for (int x = 0; x < w; ++x) img.row(y)[4 * x + 3] = 255;
    }
  }
  return img;
}

// ---------------------------------------------------------------------------
// The subjects and their benchmarks.

struct Subject {
  std::string name;
  int w = 0, h = 0;
  Bytes file;
  Bytes idat;
  size_t rawSize = 0;  // the decompressed image data
  Image image;         // as the decoder yields it
  PalettedImage converted;
  bool convertible = false;
  size_t writtenSize = 0;
};

std::vector<std::unique_ptr<Subject>> gSubjects;
std::vector<Subject*> gPhotos;
std::map<std::string, int64_t> gPhotoColours;

// Saved as a paint program saves: each row's filter chosen (libpng's default
// choice), zlib at level 6, IDAT chunks of 8192 bytes.
Subject* addSubject(const std::string& name, const test::SampleImage& pic) {
  auto s = std::make_unique<Subject>();
  s->name = name;
  s->w = int(pic.width), s->h = int(pic.height);
  s->file = test::encodeSample(pic, 8192);
  s->idat = idatOf(s->file);
  s->rawSize = size_t(s->h) * (1 + size_t(s->w) * (pic.hasAlpha ? 4 : 3));
  s->image = decodedKindOf(pic);
  auto converted = convertImage(s->image);
  if (converted) {
    s->converted = std::move(converted.value());
    s->convertible = true;
    MemoryWriter out;
    if (EncodePNG(out, s->converted)) std::abort();
    s->writtenSize = out.bytes().size();
  }
  gSubjects.push_back(std::move(s));
  return gSubjects.back().get();
}

// How often QUILLMERE_BENCH_CONVERT_ONCE converts its image.
constexpr int kConvertOnceTimes = 20;

// One conversion and its written file; the text of a failure, or empty.
__attribute__((noinline)) std::string convertOnce(const Subject* s) {
  MemoryReader in(s->file);
  auto converted = ConvertPNGToVeskPNG(in);
  if (!converted) return converted.error().message();
  MemoryWriter out;
  if (Error err = EncodePNG(out, converted.value())) return err.message();
  benchmark::DoNotOptimize(out.bytes().data());
  return {};
}

void BM_ConvertAndWrite(benchmark::State& state, Subject* s) {
  for (auto _ : state) {
    if (std::string failed = convertOnce(s); !failed.empty()) {
      state.SkipWithError(failed.c_str());
      return;
    }
  }
}

// zlib alone: the source's stream inflated, the index bytes deflated.
void inflateSource(const Subject* s, Bytes& raw) {
  z_stream in{};
  inflateInit(&in);
  in.next_in = const_cast<Bytef*>(s->idat.data());
  in.avail_in = uInt(s->idat.size());
  in.next_out = raw.data();
  in.avail_out = uInt(raw.size());
  if (inflate(&in, Z_FINISH) != Z_STREAM_END) std::abort();
  inflateEnd(&in);
}

void deflateIndices(const Subject* s, Bytes& packed) {
  const Bytes& indices = s->converted.pix;
  z_stream out{};
  deflateInit2(&out, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  out.next_in = const_cast<Bytef*>(indices.data());
  out.avail_in = uInt(indices.size());
  out.next_out = packed.data();
  out.avail_out = uInt(packed.size());
  if (deflate(&out, Z_FINISH) != Z_STREAM_END) std::abort();
  deflateEnd(&out);
}

void BM_Floor(benchmark::State& state, Subject* s) {
  Bytes raw(s->rawSize), packed(compressBound(uLong(s->converted.pix.size())));
  for (auto _ : state) {
    inflateSource(s, raw);
    deflateIndices(s, packed);
    benchmark::DoNotOptimize(packed.data());
  }
}

// The same work on libdeflate, the inflater and the compressor made for each
// image (the library keeps its compressors from image to image).
void inflateSourceWithLibdeflate(const Subject* s, Bytes& raw) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (libdeflate_zlib_decompress(d, s->idat.data(), s->idat.size(), raw.data(), raw.size(),
                                 nullptr) != LIBDEFLATE_SUCCESS) {
    std::abort();
  }
  libdeflate_free_decompressor(d);
}

size_t deflateIndicesWithLibdeflate(const Subject* s, Bytes& packed) {
  const Bytes& indices = s->converted.pix;
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  size_t n =
      libdeflate_zlib_compress(c, indices.data(), indices.size(), packed.data(), packed.size());
  libdeflate_free_compressor(c);
  if (n == 0) std::abort();
  return n;
}

void BM_FloorLibdeflate(benchmark::State& state, Subject* s) {
  Bytes raw(s->rawSize), packed(compressBound(uLong(s->converted.pix.size())) + 64);
  for (auto _ : state) {
    inflateSourceWithLibdeflate(s, raw);
    benchmark::DoNotOptimize(deflateIndicesWithLibdeflate(s, packed));
  }
}

void BM_InflateLibdeflate(benchmark::State& state, Subject* s) {
  Bytes raw(s->rawSize);
  for (auto _ : state) {
    inflateSourceWithLibdeflate(s, raw);
    benchmark::DoNotOptimize(raw.data());
  }
}

// The floor's first half alone, to tell the decoder's own work from zlib's.
void BM_Inflate(benchmark::State& state, Subject* s) {
  Bytes raw(s->rawSize);
  for (auto _ : state) {
    inflateSource(s, raw);
    benchmark::DoNotOptimize(raw.data());
  }
}

void BM_Decode(benchmark::State& state, Subject* s) {
  for (auto _ : state) {
    MemoryReader in(s->file);
    auto img = DecodePNG(in);
    if (!img) {
      state.SkipWithError(img.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(img->row(0));
  }
}

// The decoder on zlib alone.
void BM_DecodeZlib(benchmark::State& state, Subject* s) {
  for (auto _ : state) {
    MemoryReader in(s->file);
    auto img = pngdec::decodePNG(in, {pngdec::Inflater::ZlibOnly});
    if (!img) {
      state.SkipWithError(img.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(img->row(0));
  }
}

// One bare pass of pixel reads, a block at a time as the checks read.
void BM_Read(benchmark::State& state, Subject* s) {
  std::vector<Color> buf(1024);
  for (auto _ : state) {
    for (int32_t y = 0; y < s->h; ++y) {
      for (int32_t x = 0; x < s->w; x += 1024) {
        s->image.readPixels(x, y, std::min(1024, s->w - x), buf.data());
        benchmark::DoNotOptimize(buf.data());
      }
    }
  }
}

void BM_Scan(benchmark::State& state, Subject* s) {
  for (auto _ : state) {
    auto palette = getVeskPaletteList(s->image);
    benchmark::DoNotOptimize(palette);
  }
}

void BM_Remap(benchmark::State& state, Subject* s) {
  PalettedImage dest{s->w, s->h, Bytes(size_t(s->w) * size_t(s->h)), s->converted.palette};
  for (auto _ : state) {
    remapToPalette(s->image, dest);
    benchmark::DoNotOptimize(dest.pix.data());
  }
}

void BM_Verify(benchmark::State& state, Subject* s) {
  for (auto _ : state) {
    Error err = comparePixels(s->image, s->converted);
    if (err) std::abort();
  }
}

void BM_Write(benchmark::State& state, Subject* s) {
  for (auto _ : state) {
    MemoryWriter out;
    if (EncodePNG(out, s->converted)) std::abort();
    benchmark::DoNotOptimize(out.bytes().data());
  }
}

// A photo: every colour counted, to the end of the image.
void BM_CountPhoto(benchmark::State& state, Subject* s) {
  int64_t count = 0;
  for (auto _ : state) {
    auto palette = getVeskPaletteList(s->image);
    if (palette) std::abort();
    count = palette.error().PaletteLen();
  }
  state.counters["colours"] = double(count);
  state.counters["pixels"] = benchmark::Counter(double(s->w) * s->h * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
  gPhotoColours[s->name] = count;
}

void BM_ConvertPhoto(benchmark::State& state, Subject* s) {
  for (auto _ : state) {
    MemoryReader in(s->file);
    auto converted = ConvertPNGToVeskPNG(in);
    if (!converted && !converted.error().is(ErrKind::ErrVeskPaletteTooBig)) {
      state.SkipWithError(converted.error().message().c_str());
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Collects the times of the runs for the table printed after them.

class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      if (run.error_occurred) {
        failed_[name] = run.error_message;
        continue;
      }
      double ms =
          run.GetAdjustedRealTime() * (1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit));
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") median_[name] = ms;
      } else {
        auto& [sum, n] = plain_[name];
        sum += ms;
        ++n;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Milliseconds a run, the median where there were repetitions; < 0 if none.
  double ms(const std::string& name) const {
    if (auto it = median_.find(name); it != median_.end()) return it->second;
    if (auto it = plain_.find(name); it != plain_.end())
      return it->second.first / it->second.second;
    return -1;
  }
  const std::map<std::string, std::string>& failed() const { return failed_; }

 private:
  std::map<std::string, double> median_;
  std::map<std::string, std::pair<double, int>> plain_;
  std::map<std::string, std::string> failed_;
};

std::string cell(double ms) {
  char buf[32];
  if (ms < 0) return "      -";
  std::snprintf(buf, sizeof buf, "%7.3f", ms);
  return buf;
}

void printTable(const Recorder& rec) {
  std::printf(
      "\nms a run (the median when repeated). convert = ConvertPNGToVeskPNG + EncodePNG into\n"
      "memory; floor = inflate of the source IDAT data + deflate of one index byte a pixel at\n"
      "level 6, with zlib and with libdeflate (ld); inflate is the floor's first half; ratio =\n"
      "convert / the libdeflate floor.\n\n");
  std::printf("%-14s %9s %7s %7s %7s %7s %7s %7s %7s\n", "image", "size", "convert", "floor",
              "flr ld", "ld/zlib", "ratio", "inflate", "infl ld");
  for (const auto& s : gSubjects) {
    if (!s->convertible) continue;
    double conv = rec.ms("convert/" + s->name), floor = rec.ms("floor/" + s->name);
    double floorLd = rec.ms("floor_ld/" + s->name);
    char size[32];
    std::snprintf(size, sizeof size, "%dx%d", s->w, s->h);
    char ratio[16] = "      -", ldShare[16] = "      -";
    if (conv > 0 && floorLd > 0) std::snprintf(ratio, sizeof ratio, "%6.2fx", conv / floorLd);
    if (floor > 0 && floorLd > 0) std::snprintf(ldShare, sizeof ldShare, "%6.2fx", floorLd / floor);
    std::printf("%-14s %9s %s %s %s %s %s %s %s\n", s->name.c_str(), size, cell(conv).c_str(),
                cell(floor).c_str(), cell(floorLd).c_str(), ldShare, ratio,
                cell(rec.ms("inflate/" + s->name)).c_str(),
                cell(rec.ms("inflate_ld/" + s->name)).c_str());
  }

  std::printf(
      "\nThe parts of convert: decode (and decode on zlib alone), scan, remap, verify and write,\n"
      "the checks (scan + remap + verify) timed on the decoded image; chk/flr = checks / the\n"
      "libdeflate floor; bytes = the file written.\n\n");
  std::printf("%-14s %7s %7s %7s %7s %7s %7s %7s %8s %9s\n", "image", "decode", "dec zl", "scan",
              "remap", "verify", "write", "checks", "chk/flr", "bytes");
  size_t totalBytes = 0;
  for (const auto& s : gSubjects) {
    if (!s->convertible) continue;
    double floorLd = rec.ms("floor_ld/" + s->name);
    double scan = rec.ms("scan/" + s->name), remap = rec.ms("remap/" + s->name);
    double verify = rec.ms("verify/" + s->name);
    double checks = scan >= 0 && remap >= 0 && verify >= 0 ? scan + remap + verify : -1;
    char share[16] = "       -";
    if (checks > 0 && floorLd > 0) {
      std::snprintf(share, sizeof share, "%7.1f%%", 100 * checks / floorLd);
    }
    totalBytes += s->writtenSize;
    std::printf("%-14s %s %s %s %s %s %s %s %s %9zu\n", s->name.c_str(),
                cell(rec.ms("decode/" + s->name)).c_str(),
                cell(rec.ms("decode_zlib/" + s->name)).c_str(), cell(scan).c_str(),
                cell(remap).c_str(), cell(verify).c_str(), cell(rec.ms("write/" + s->name)).c_str(),
                cell(checks).c_str(), share, s->writtenSize);
  }
  std::printf("%-14s %65s %9zu\n", "all written", "", totalBytes);
  std::printf("\nphotos: every colour counted (getVeskPaletteList), and the whole conversion\n\n");
  for (Subject* s : gPhotos) {
    double count = rec.ms("count/" + s->name), conv = rec.ms("convert/" + s->name);
    if (count < 0) continue;
    std::printf("%-16s %5dx%-5d %7lld colours counted in %s ms, %5.2f ns a pixel; convert %s ms\n",
                s->name.c_str(), s->w, s->h, (long long)gPhotoColours[s->name], cell(count).c_str(),
                count * 1e6 / (double(s->w) * s->h), cell(conv).c_str());
  }
  for (const auto& [name, why] : rec.failed()) {
    std::printf("%s did not run: %s\n", name.c_str(), why.c_str());
  }
}

#ifdef QUILLMERE_COUNT_HEAP
// One conversion of each subject with the heap counted: the peak of bytes in
// use beyond what was in use before, against the three big buffers.
void printHeap() {
  std::printf(
      "\nheap of one conversion (MiB): peak in use, against decoded source + index image +\n"
      "output buffer (not counted: libdeflate's compressor, 0.64, which the writer keeps from\n"
      "the runs before); blocks = allocations made\n\n");
  std::printf("%-16s %9s %9s %9s %9s %9s %8s\n", "image", "peak", "source", "index", "output",
              "sum", "blocks");
  for (const auto& s : gSubjects) {
    MemoryReader in(s->file);
    bench::startHeapCount();
    auto converted = ConvertPNGToVeskPNG(in);
    size_t outputCapacity = 0;
    const bool fromFile = converted || !converted.error().is(ErrKind::ErrVeskDecode);
    if (!fromFile) {
      // No decoder at hand: convert the decoded image held in memory.
      converted = convertImage(s->image);
    }
    const bool tooBig = !converted && converted.error().is(ErrKind::ErrVeskPaletteTooBig);
    const bool hasIndex = bool(converted);
    {
      MemoryWriter out;
      if (converted && !EncodePNG(out, converted.value())) outputCapacity = out.bytes().capacity();
      converted = Error::plain("released");
    }
    const bench::HeapCount heap = bench::stopHeapCount();
    const double mib = 1.0 / (1 << 20);
    double source = fromFile ? double(s->image.stride()) * s->h : 0;
    double index = hasIndex ? double(s->w) * s->h : 0;
    std::printf("%-16s %9.2f %9.2f %9.2f %9.2f %9.2f %8lld%s%s\n", s->name.c_str(),
                double(heap.peak) * mib, source * mib, index * mib, double(outputCapacity) * mib,
                (source + index + double(outputCapacity)) * mib, (long long)heap.blocks,
                fromFile ? "" : "  (from the image in memory)",
                tooBig ? "  (refused: too many colours)" : "");
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
  struct Art {
    const char* name;
    int w, h, cellW, cellH, ramps;
  } arts[] = {
      {"charset", 288, 256, 24, 32, 12},   {"chipset", 480, 256, 16, 16, 24},
      {"faceset", 192, 192, 48, 48, 20},   {"panorama", 640, 480, 40, 40, 28},
      {"picture", 1920, 1080, 48, 48, 30},
  };
  // Converting one image alone makes that image alone, on its own seed.
  const char* once = std::getenv("QUILLMERE_BENCH_CONVERT_ONCE");
  auto wanted = [&](const std::string& name) { return once == nullptr || name == once; };
  uint64_t seed = 1;
  for (const Art& a : arts) {
    for (bool alpha : {false, true}) {
      const std::string name = std::string(a.name) + (alpha ? "_rgba" : "_rgb");
      const uint64_t own = seed++;
      if (wanted(name)) {
        addSubject(name, test::makePixelArt(a.w, a.h, alpha, a.cellW, a.cellH, a.ramps, own));
      }
    }
  }
  if (wanted("full256_rgb")) addSubject("full256_rgb", test::makeFullPalette(4096, 4096));
  if (once == nullptr) {
    gPhotos = {addSubject("photo_1080p", test::makePhoto(1920, 1080)),
               addSubject("photo_2160p", test::makePhoto(3840, 2160))};
  }

  for (const auto& s : gSubjects) {
    Subject* p = s.get();
    if (!p->convertible) continue;
    auto add = [&](const char* what, void (*fn)(benchmark::State&, Subject*)) {
      benchmark::RegisterBenchmark((std::string(what) + "/" + p->name).c_str(), fn, p)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    };
    add("convert", BM_ConvertAndWrite);
    add("floor", BM_Floor);
    add("floor_ld", BM_FloorLibdeflate);
    add("inflate", BM_Inflate);
    add("inflate_ld", BM_InflateLibdeflate);
    add("decode", BM_Decode);
    add("decode_zlib", BM_DecodeZlib);
    add("read", BM_Read);
    add("scan", BM_Scan);
    add("remap", BM_Remap);
    add("verify", BM_Verify);
    add("write", BM_Write);
  }
  for (Subject* p : gPhotos) {
    benchmark::RegisterBenchmark(("count/" + p->name).c_str(), BM_CountPhoto, p)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("convert/" + p->name).c_str(), BM_ConvertPhoto, p)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }

  if (const char* name = once) {
    for (const auto& s : gSubjects) {
      if (s->name != name) continue;
      for (int i = 0; i < kConvertOnceTimes; ++i) {
        if (std::string failed = convertOnce(s.get()); !failed.empty()) {
          std::fprintf(stderr, "%s: %s\n", name, failed.c_str());
          return 1;
        }
      }
      std::printf("%s converted %d times\n", name, kConvertOnceTimes);
      return 0;
    }
    std::fprintf(stderr, "no image %s\n", name);
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  printTable(rec);
#ifdef QUILLMERE_COUNT_HEAP
  printHeap();
#endif
  benchmark::Shutdown();
  return 0;
}
