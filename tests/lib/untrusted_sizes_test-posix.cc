// Files that lie about their size, bombs of deflate data and files of many
// chunks, each converted (and written) in a child process of its own, whose
// peak resident memory and processor time the system reports. Each must end
// with its outcome, within a deadline, in memory that follows what the data
// deliver, never what the header declares. Under the sanitizers, whose
// shadow memory and quarantine swell every figure, only the outcomes and
// the deadline are checked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "png_builder.h"
#include "proc_status.h"
#include "quillmere/png.h"
#include "quillmere/stream.h"
#include "quillmere/vesk.h"
#include "sanitizers.h"

namespace quillmere {
namespace {

using test::be32;
using test::Bytes;
using test::chunk;
using test::ihdrData;
using test::kSignature;
using test::statusKiB;

constexpr size_t kMiB = size_t{1} << 20;

struct Isolated {
  std::string outcome;  // the error text, or "converted"
  double peakMiB = 0;   // the child's peak resident memory above its start
  double cpuSeconds = 0;
};

// Converts the file in a child and writes the result, as the program does;
// with addressLimit, under that limit of address space. The child starts its
// peak afresh (clear_refs) so that only its own growth counts.
Isolated runIsolated(const Bytes& file, size_t addressLimit = 0) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(120);  // a hang ends with SIGALRM
    if (addressLimit > 0) {
      rlimit limit{addressLimit, addressLimit};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    const long start = statusKiB(::getpid(), "VmRSS");
    MemoryReader in(file);
    Result<PalettedImage> img = ConvertPNGToVeskPNG(in);
    std::string text = "converted";
    if (!img) {
      text = img.error().message();
    } else {
      MemoryWriter out;
      if (Error err = EncodePNG(out, img.value())) text = "writing: " + err.message();
    }
    text = std::to_string(statusKiB(::getpid(), "VmHWM") - start) + " " + text;
    if (::write(fds[1], text.data(), text.size()) < 0) ::_exit(3);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string reply;
  char buf[512];
  for (ssize_t got; (got = ::read(fds[0], buf, sizeof buf)) > 0;) reply.append(buf, size_t(got));
  ::close(fds[0]);
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  Isolated run;
  const size_t space = reply.find(' ');
  if (WIFSIGNALED(status)) {
    run.outcome = "killed by signal " + std::to_string(WTERMSIG(status));
  } else if (space != std::string::npos) {
    run.peakMiB = std::atof(reply.c_str()) / 1024;
    run.outcome = reply.substr(space + 1);
  }
  run.cpuSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  return run;
}

// A file of the given IHDR, the chunks before the image data, and the
// compressed stream in IDAT chunks of at most 2^20 bytes.
Bytes pngWith(const Bytes& ihdr, const Bytes& stream, const Bytes& before = {}) {
  Bytes out(std::begin(kSignature), std::end(kSignature));
  Bytes head = chunk("IHDR", ihdr);
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), before.begin(), before.end());
  for (size_t at = 0; at < stream.size(); at += kMiB) {
    Bytes c = chunk("IDAT", std::span(stream).subspan(at, std::min(kMiB, stream.size() - at)));
    out.insert(out.end(), c.begin(), c.end());
  }
  Bytes end = chunk("IEND", std::span<const uint8_t>());
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

// A zlib stream of n zero bytes, about a thousandth of that in size, made
// without compressing them all: deflate forgets everything at a full flush,
// so each MiB of zeros is the same run of bytes.
Bytes zeros(size_t n) {
  auto segment = [](size_t len, bool last) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    Bytes in(len, 0), out(deflateBound(&zs, uLong(len)) + 16);
    zs.next_in = in.data();
    zs.avail_in = uInt(len);
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    deflate(&zs, last ? Z_FINISH : Z_FULL_FLUSH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
  };
  Bytes stream = {0x78, 0xDA};
  const Bytes mib = segment(kMiB, false);
  for (size_t i = 0; i < n / kMiB; ++i) stream.insert(stream.end(), mib.begin(), mib.end());
  Bytes rest = segment(n % kMiB, true);
  stream.insert(stream.end(), rest.begin(), rest.end());
  // The Adler-32 of n zeros: the sum of bytes stays 1, the sum of sums is n.
  Bytes sum = be32(uint32_t(n % 65521) << 16 | 1);
  stream.insert(stream.end(), sum.begin(), sum.end());
  return stream;
}

struct Case {
  const char* name;
  Bytes file;
  std::string outcome;
  double maxMiB;  // peak resident memory allowed
};

// What a conversion holds beside its counted memory: the written file, the
// allocator's own pages.
constexpr double kUncountedMiB = 4;

// Each case within its peak, and within what its header counts for its
// conversion (PNGHeader::conversionMemory), which the pass's budget adds up.
void expectBounded(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Isolated run = runIsolated(c.file);
    MemoryReader in(c.file);
    Result<PNGHeader> header = ReadPNGHeader(in);
    const double counted = header ? double(header->conversionMemory()) / double(kMiB) : -1;
    std::printf("%-58s %8.1f KiB file  %8.1f MiB peak  %6.2f s  %8.1f MiB counted\n", c.name,
                double(c.file.size()) / 1024, run.peakMiB, run.cpuSeconds, counted);
    EXPECT_EQ(run.outcome, c.outcome) << c.name;
    if (QUILLMERE_MEMORY_FIGURES) {
      EXPECT_LE(run.peakMiB, c.maxMiB) << c.name;
      if (header) {
        EXPECT_LE(run.peakMiB, counted + kUncountedMiB) << c.name;
      }
    }
  }
}

const std::string kFormat = "png: invalid format: ";
constexpr uint32_t kMax = 0x7FFFFFFF;  // the largest dimension a file may declare

TEST(UntrustedSizesTest, DeclaredDimensionsCostNothingUntilTheDataArrive) {
  const Bytes few = zeros(3000);
  const Bytes plte = chunk("PLTE", {1, 2, 3});
  const std::string short_ = kFormat + "not enough pixel data";
  expectBounded({
      {"(2^31-1) x (2^31-1), 1-bit grey", pngWith(ihdrData(kMax, kMax, 1, 0), few),
       "png: unsupported feature: dimension overflow", 4},
      {"(2^31-1) x 1, 16-bit RGBA", pngWith(ihdrData(kMax, 1, 16, 6), few), short_, 4},
      {"(2^31-1) x 2, 16-bit RGBA, Adam7", pngWith(ihdrData(kMax, 2, 16, 6, 1), few), short_, 4},
      {"1 x (2^31-1), 8-bit grey", pngWith(ihdrData(1, kMax, 8, 0), few), short_, 4},
      {"1 x (2^31-1), 16-bit RGBA, Adam7", pngWith(ihdrData(1, kMax, 16, 6, 1), few), short_, 4},
      {"2^30 x (2^30-1), 8-bit grey", pngWith(ihdrData(1u << 30, (1u << 30) - 1, 8, 0), few),
       short_, 4},
      {"2^29 x 2^29, 8-bit indexed, Adam7",
       pngWith(ihdrData(1u << 29, 1u << 29, 8, 3, 1), few, plte), short_, 4},
  });
}

TEST(UntrustedSizesTest, DeflateBombs) {
  const std::string short_ = kFormat + "not enough pixel data";
  // A GiB of zeros in a MiB, behind a header of 16 x 16 pixels: the decoder
  // stops at the first byte past the last row.
  const Bytes gib = zeros(size_t{1} << 30);
  // 65535 x 65535 16-bit RGBA would be 32 GiB; the data fill 4 and 64 MiB
  // of it.
  const Bytes bigHeader = ihdrData(65535, 65535, 16, 6);
  const Bytes bigLaced = ihdrData(65535, 65535, 16, 6, 1);
  expectBounded({
      {"1 GiB of zeros behind 16 x 16 RGBA", pngWith(ihdrData(16, 16, 8, 6), gib),
       kFormat + "too much pixel data", 4},
      {"4 MiB of zeros behind 65535 x 65535 16-bit RGBA", pngWith(bigHeader, zeros(4 * kMiB)),
       short_, 16},
      {"the same, Adam7", pngWith(bigLaced, zeros(4 * kMiB)), short_, 16},
      {"64 MiB of zeros behind 65535 x 65535 16-bit RGBA", pngWith(bigHeader, zeros(64 * kMiB)),
       short_, 160},
      {"the same, Adam7", pngWith(bigLaced, zeros(64 * kMiB)), short_, 160},
      // Rows of one pixel: 32 million of them from 64 KiB.
      {"64 MiB of zeros behind 1 x (2^31-1) 8-bit grey",
       pngWith(ihdrData(1, kMax, 8, 0), zeros(64 * kMiB)), short_, 80},
  });
}

// Small files of valid images whose pixels take far more room than their
// bytes: memory follows the image, which must be held whole.
TEST(UntrustedSizesTest, SmallFilesOfLargeImages) {
  // 8192 x 4096 pixels of 1 bit: 4 MiB of rows in some 4 KiB. Grey becomes 1
  // byte a pixel, grey with a key colour 4; the conversion adds 1.
  const uint32_t w = 8192, h = 4096;
  const Bytes rows = zeros(size_t(h) * (1 + w / 8));
  const Bytes key = chunk("tRNS", {0, 1});
  const double pixels = double(w) * h / double(kMiB);
  // The seven passes' rows of the same image: each pass row has its filter
  // byte and ceil(pass width / 8) bytes.
  size_t adam7Bytes = 0;
  const uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  for (const auto& p : passes) {
    size_t pw = (w - p[0] + p[2] - 1) / p[2], ph = (h - p[1] + p[3] - 1) / p[3];
    adam7Bytes += ph * (1 + (pw + 7) / 8);
  }
  const Bytes adam7Rows = zeros(adam7Bytes);
  expectBounded({
      {"8192 x 4096 1-bit grey", pngWith(ihdrData(w, h, 1, 0), rows), "converted", 2 * pixels + 16},
      {"8192 x 4096 1-bit grey with a key colour", pngWith(ihdrData(w, h, 1, 0), rows, key),
       "converted", 5 * pixels + 16},
      // Adam7: the passes first, then the whole image from them.
      {"8192 x 4096 1-bit grey, Adam7", pngWith(ihdrData(w, h, 1, 0, 1), adam7Rows), "converted",
       3 * pixels + 16},
      {"8192 x 4096 1-bit grey with a key colour, Adam7",
       pngWith(ihdrData(w, h, 1, 0, 1), adam7Rows, key), "converted", 9 * pixels + 16},
      {"4096 x 4096 8-bit RGBA", pngWith(ihdrData(4096, 4096, 8, 6), zeros(4096 * (1 + 4096 * 4))),
       "converted", 5 * 16 + 16},
  });
}

TEST(UntrustedSizesTest, ThousandsOfChunks) {
  const Bytes gray = {0, 10, 20, 0, 30, 40};
  const Bytes stream = test::zlibCompress(gray);
  const Bytes ihdr = chunk("IHDR", ihdrData(2, 2, 8, 0));
  const Bytes iend = chunk("IEND", std::span<const uint8_t>());
  auto file = [&](const std::vector<Bytes>& middle) {
    Bytes out(std::begin(kSignature), std::end(kSignature));
    for (const Bytes& part : middle) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  std::vector<Bytes> privateChunks{ihdr};
  for (int i = 0; i < 200000; ++i) privateChunks.push_back(chunk("prIv", {uint8_t(i)}));
  privateChunks.insert(privateChunks.end(), {chunk("IDAT", stream), iend});

  std::vector<Bytes> tinyIdats{ihdr};
  for (int i = 0; i < 100000; ++i) tinyIdats.push_back(chunk("IDAT", std::span<const uint8_t>()));
  for (uint8_t b : stream) tinyIdats.push_back(chunk("IDAT", {b}));
  tinyIdats.push_back(iend);

  std::vector<Bytes> idatsAfter{ihdr, chunk("IDAT", stream)};
  for (int i = 0; i < 200000; ++i) idatsAfter.push_back(chunk("IDAT", {1, 2, 3}));
  idatsAfter.push_back(iend);

  expectBounded({
      {"200000 private chunks before the image data", file(privateChunks), "converted", 4},
      {"100000 empty IDAT chunks, then one a byte", file(tinyIdats), "converted", 4},
      {"200000 IDAT chunks after the stream", file(idatsAfter), "converted", 4},
  });
}

// Counting the colours of a photograph with more than a palette holds: every
// colour is counted, in memory bounded whatever the count (the image itself
// aside: 64 MiB here).
TEST(UntrustedSizesTest, ColourCountOfALargePhoto) {
  // 4096 x 4096 pixels, each a colour of its own, in a gradient that the Sub
  // filter turns into a run of equal bytes: a small file of 16.7 million
  // colours.
  const uint32_t side = 4096;
  Bytes raw;
  raw.reserve(size_t(side) * (1 + 3 * side));
  for (uint32_t y = 0; y < side; ++y) {
    raw.push_back(1);  // Sub: each byte minus the one a pixel to its left
    for (uint32_t x = 0; x < side; ++x) {
      uint8_t r = uint8_t(x), g = uint8_t(y), b = uint8_t(x >> 8 | (y >> 8) << 4);
      uint8_t lr = x ? uint8_t(x - 1) : 0, lg = x ? uint8_t(y) : 0,
              lb = x ? uint8_t((x - 1) >> 8 | (y >> 8) << 4) : 0;
      raw.insert(raw.end(), {uint8_t(r - lr), uint8_t(g - lg), uint8_t(b - lb)});
    }
  }
  expectBounded({
      {"4096 x 4096 RGB, every pixel a colour of its own",
       pngWith(ihdrData(side, side, 8, 2), test::zlibCompress(raw, 9)),
       "Palette size is 16777216, which is too big", 64 + 48},
  });
}

// A valid image too large for the memory at hand fails with an error, and
// the process lives on to report it.
TEST(UntrustedSizesTest, AnImageLargerThanMemoryFailsWithAnError) {
  if (!QUILLMERE_MEMORY_FIGURES) GTEST_SKIP() << "a limit of address space defeats the sanitizers";
  const uint32_t w = 16384, h = 16384;  // 1 GiB of 4-byte pixels
  const Bytes rows = zeros(size_t(h) * (1 + w / 8));
  const Bytes key = chunk("tRNS", {0, 1});
  for (size_t limit : {256 * kMiB, 768 * kMiB, 1200 * kMiB}) {
    SCOPED_TRACE(std::to_string(limit / kMiB) + " MiB of address space");
    Isolated run = runIsolated(pngWith(ihdrData(w, h, 1, 0), rows, key), limit);
    EXPECT_TRUE(run.outcome == "png: unsupported feature: image too large for memory" ||
                run.outcome == "not enough memory for the converted image")
        << run.outcome;
  }
}

}  // namespace
}  // namespace quillmere
