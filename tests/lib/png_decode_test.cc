#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "decoder_cases.h"
#include "png_builder.h"
#include "png_decode_options.h"
#include "quillmere/png.h"
#include "temp_dir.h"

namespace quillmere {
namespace {

using test::adlerOf;
using test::Bytes;
using test::chunk;
using test::concat;
using test::DecodeCase;
using test::filledChunk;
using test::idat;
using test::iend;
using test::ihdr;
using test::kFormat;
using test::kGood;
using test::kGrayIdat;
using test::kGrayIhdr;
using test::kGrayRaw;
using test::kIdatAt;
using test::kUnsupported;
using test::packRows;
using test::pngOf;
using test::prefix;
using test::rawDeflate;
using test::readBE32;
using test::zlibCompress;
using test::zlibOf;

// ---------------------------------------------------------------------------
// Decoding

Result<Image> decode(const Bytes& file) {
  MemoryReader in(file);
  return DecodePNG(in);
}

// The outcome of decoding: the error text, or "ok" when the image decodes to
// the 2x2 grey image of kGrayRaw.
std::string outcome(const Bytes& file) {
  MemoryReader in(file);
  Result<Image> img = DecodePNG(in);
  if (!img) return img.error().message();
  if (img->kind() != ImageKind::Gray8 || img->width() != 2 || img->height() != 2 ||
      img->row(0)[0] != 10 || img->row(0)[1] != 20 || img->row(1)[0] != 30 ||
      img->row(1)[1] != 40) {
    return "decoded, to other pixels";
  }
  return "ok";
}

void expectOutcomes(const std::vector<DecodeCase>& cases) {
  for (const DecodeCase& c : cases) EXPECT_EQ(outcome(c.file), c.want) << c.what;
}

// ---------------------------------------------------------------------------
// The chunk layer

TEST(PngDecodeTest, ChunkLayerErrors) { expectOutcomes(test::chunkLayerCases()); }

// ---------------------------------------------------------------------------
// The compressed stream

TEST(PngDecodeTest, ImageDataErrors) { expectOutcomes(test::imageDataCases()); }

// A stream cut at every offset: each region of the file gives its own error.
TEST(PngDecodeTest, TruncatedAtEveryOffset) {
  std::mt19937 rng(7);
  const uint32_t w = 16, h = 16;
  Bytes raw;
  for (uint32_t y = 0; y < h; ++y) {
    raw.push_back(uint8_t(y % 5));  // every filter type
    for (uint32_t i = 0; i < w * 3; ++i) raw.push_back(uint8_t(rng()));
  }
  // The rows end with a sync flush; an empty final block (03 00) and the
  // trailer follow, so that the stream goes on after the last row.
  const Bytes stream = zlibOf(
      {0x78, 0x01}, concat({rawDeflate(raw, /*sync=*/true), Bytes{0x03, 0x00}}), adlerOf(raw));
  ASSERT_GT(stream.size(), 500u);

  // The shortest prefix of the stream from which zlib inflates every row.
  size_t rowsComplete = 0;
  {
    z_stream zs{};
    ASSERT_EQ(inflateInit(&zs), Z_OK);
    Bytes out(raw.size() + 16);
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    while (zs.total_out < raw.size()) {
      zs.next_in = const_cast<uint8_t*>(&stream[rowsComplete++]);
      zs.avail_in = 1;
      inflate(&zs, Z_NO_FLUSH);
    }
    inflateEnd(&zs);
  }
  ASSERT_LT(rowsComplete, stream.size() - 6);

  // IDAT chunks: the zlib header split, an empty chunk, then the data split
  // so that the last chunk holds the last 3 bytes of the trailer.
  const std::vector<size_t> cuts = {0, 1, 1, 300, stream.size() - 3, stream.size()};
  Bytes file = pngOf({ihdr(w, h, 8, 2), filledChunk("prIv", 20)});
  struct Span {
    size_t start, end;      // the chunk in the file
    size_t before, length;  // its data in the stream
  };
  std::vector<Span> idats;
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    Bytes c =
        idat(Bytes(stream.begin() + ptrdiff_t(cuts[i]), stream.begin() + ptrdiff_t(cuts[i + 1])));
    idats.push_back({file.size(), file.size() + c.size(), cuts[i], cuts[i + 1] - cuts[i]});
    file.insert(file.end(), c.begin(), c.end());
  }
  Bytes end = iend();
  file.insert(file.end(), end.begin(), end.end());
  ASSERT_TRUE(decode(file).ok());

  // What a cut at offset n gives, by the stream bytes that arrived.
  auto expected = [&](size_t n) -> std::string {
    for (const Span& s : idats) {
      if (n >= s.end) continue;
      if (n < s.start) break;
      size_t arrived = s.before;
      if (n >= s.start + 8 + s.length) {
        arrived += s.length;  // cut in the CRC
      } else if (n > s.start + 8) {
        arrived += n - s.start - 8;
      }
      if (arrived < 2) return "unexpected EOF";
      if (arrived < rowsComplete) return kFormat + "not enough pixel data";
      if (arrived < stream.size()) return kFormat + "unexpected EOF";
      return "unexpected EOF";
    }
    return "unexpected EOF";
  };
  for (size_t n = 0; n < file.size(); ++n) {
    MemoryReader in(std::span<const uint8_t>(file.data(), n));
    Result<Image> img = DecodePNG(in);
    ASSERT_FALSE(img) << "cut at " << n;
    EXPECT_EQ(img.error().message(), expected(n)) << "cut at " << n;
  }
}

// A reader that fails at a given offset, having delivered what came before.
class FailingReader final : public ByteReader {
 public:
  FailingReader(const Bytes& bytes, size_t failAt) : bytes_(bytes), failAt_(failAt) {}
  Result<size_t> read(uint8_t* buf, size_t n) override {
    if (pos_ == failAt_) return Error::plain("disk on fire");
    size_t count = std::min({n, failAt_ - pos_, bytes_.size() - pos_});
    std::memcpy(buf, bytes_.data() + pos_, count);
    pos_ += count;
    return count;
  }

 private:
  const Bytes& bytes_;
  size_t failAt_;
  size_t pos_ = 0;
};

// A reader that hands out one byte a call.
class TrickleReader final : public ByteReader {
 public:
  explicit TrickleReader(const Bytes& bytes) : bytes_(bytes) {}
  Result<size_t> read(uint8_t* buf, size_t n) override {
    if (n == 0 || pos_ == bytes_.size()) return size_t{0};
    *buf = bytes_[pos_++];
    return size_t{1};
  }

 private:
  const Bytes& bytes_;
  size_t pos_ = 0;
};

// Also on zlib alone, and where the decoder reads IDAT chunks ahead for
// libdeflate: the bytes read ahead go back to the chunk layer, the failure
// after them.
TEST(PngDecodeTest, StreamFailureIsReturnedUnchangedWhereverItHappens) {
  const Bytes stream = zlibCompress(kGrayRaw);
  const Bytes files[] = {
      pngOf({kGrayIhdr, filledChunk("prIv", 3), kGrayIdat, iend()}),
      pngOf({kGrayIhdr, idat(prefix(stream, 3)), idat({}), idat(test::suffix(stream, 3)),
             idat(Bytes{9, 9}), chunk("prIv", {1}), iend()}),
  };
  for (const Bytes& file : files) {
    for (bool zlibOnly : {false, true}) {
      SCOPED_TRACE(zlibOnly ? "zlib alone" : "either inflater");
      auto decode = [&](ByteReader& in) {
        return zlibOnly ? pngdec::decodePNG(in, {pngdec::Inflater::ZlibOnly}) : DecodePNG(in);
      };
      for (size_t at = 0; at < file.size(); ++at) {
        FailingReader in(file, at);
        Result<Image> img = decode(in);
        ASSERT_FALSE(img) << "failing at " << at;
        EXPECT_EQ(img.error().message(), "disk on fire") << "failing at " << at;
      }
      // Nothing after IEND's CRC is read.
      FailingReader in(file, file.size());
      EXPECT_TRUE(decode(in).ok());
    }
  }
}

// A reader whose every read throws, as a standard container that cannot grow
// does.
class ThrowingReader final : public ByteReader {
 public:
  Result<size_t> read(uint8_t*, size_t) override { throw std::bad_alloc(); }
};

TEST(PngDecodeTest, AnAllocationThatFailsIsAnError) {
  ThrowingReader in;
  Result<Image> img = DecodePNG(in);
  ASSERT_FALSE(img);
  EXPECT_TRUE(img.error().is(ErrKind::ErrOutOfMemory));
  EXPECT_EQ(img.error().message(), kUnsupported + "image too large for memory");
  Result<PNGHeader> header = ReadPNGHeader(in);
  ASSERT_FALSE(header);
  EXPECT_TRUE(header.error().is(ErrKind::ErrOutOfMemory));
}

// The hook hears the header once IHDR is read, the stream standing right
// after it: before the chunks that may hold image data, so before anything
// is allocated for the image. A file that fails before IHDR never calls it.
TEST(PngDecodeTest, TheHeaderHookHearsIHDRBeforeTheImageData) {
  const Bytes file =
      pngOf({filledChunk("prIv", 7), kGrayIhdr, filledChunk("prIv", 3), kGrayIdat, iend()});
  MemoryReader in(file);
  int calls = 0;
  Result<Image> img = DecodePNG(in, [&](const PNGHeader& header) {
    ++calls;
    EXPECT_EQ(in.position(), 8u + 19 + 25);  // the signature, a private chunk, IHDR
    EXPECT_EQ(header.width, 2);
    EXPECT_EQ(header.height, 2);
    EXPECT_EQ(header.bitDepth, 8);
    EXPECT_EQ(header.colorType, 0);
    return Error();
  });
  EXPECT_TRUE(img.ok());
  EXPECT_EQ(calls, 1);

  for (const Bytes& early : {Bytes{'h', 'i'}, prefix(kGood, kIdatAt - 1)}) {
    MemoryReader earlyIn(early);
    EXPECT_FALSE(DecodePNG(earlyIn, [&](const PNGHeader&) {
      ++calls;
      return Error();
    }));
  }
  EXPECT_EQ(calls, 1);

  // A refusal ends the decoding with the hook's own error, there.
  MemoryReader refusedIn(file);
  Result<Image> refused =
      DecodePNG(refusedIn, [](const PNGHeader&) { return Error::outOfMemory("no room"); });
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().is(ErrKind::ErrOutOfMemory));
  EXPECT_EQ(refused.error().message(), "no room");
  EXPECT_EQ(refusedIn.position(), 8u + 19 + 25);
}

TEST(PngDecodeTest, ReadsUpToIENDAndNothingAfter) {
  Bytes file = concat({kGood, Bytes(100, 0xAB)});
  MemoryReader in(file);
  ASSERT_TRUE(DecodePNG(in).ok());
  EXPECT_EQ(in.position(), kGood.size());
}

// ---------------------------------------------------------------------------
// Pixels

// The stored bytes of every row.
Bytes storedBytes(const Image& img) {
  Bytes out;
  for (int32_t y = 0; y < img.height(); ++y) {
    out.insert(out.end(), img.row(y), img.row(y) + img.stride());
  }
  return out;
}

TEST(PngDecodeTest, PaletteIsWidenedByIndicesAndTRNS) {
  struct PaletteCase {
    const char* what;
    uint8_t depth;
    unsigned plteEntries;
    Bytes trns;
    uint8_t topIndex;  // used by one pixel
    size_t wantLength;
  } cases[] = {
      {"16 PLTE entries, index 40", 8, 16, {}, 40, 41},
      {"10 PLTE entries, tRNS of 12", 8, 10, Bytes(12, 0), 3, 12},
      {"10 PLTE entries, tRNS of 12, index 200", 8, 10, Bytes(12, 0), 200, 201},
      {"1 PLTE entry, index 3 at 2 bits", 2, 1, {}, 3, 4},
      {"2 PLTE entries, tRNS of 1", 1, 2, {7}, 1, 2},
  };
  for (const PaletteCase& c : cases) {
    for (bool interlace : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (interlace ? ", interlaced" : ""));
      const uint32_t w = 5, h = 3;
      // Index 0 everywhere but at (1, 1), which lies in the last Adam7 pass.
      std::vector<uint16_t> samples(w * h, 0);
      samples[1 * w + 1] = c.topIndex;
      Bytes plte;
      for (unsigned i = 0; i < c.plteEntries; ++i) plte.insert(plte.end(), {uint8_t(i), 100, 200});
      Bytes trns = c.trns;
      for (size_t i = 0; i < trns.size(); ++i) trns[i] = uint8_t(trns[i] + 20 * i);
      Bytes before = chunk("PLTE", plte);
      if (!trns.empty()) before = concat({before, chunk("tRNS", trns)});
      Result<Image> img = decode(test::makePng(
          w, h, c.depth, 3, packRows(samples, w, h, c.depth, 1, interlace), before, interlace));
      ASSERT_TRUE(img) << img.error().message();
      ASSERT_EQ(img->kind(), ImageKind::Paletted);
      const std::vector<Color>& pal = img->palette();
      ASSERT_EQ(pal.size(), c.wantLength);
      for (size_t i = 0; i < pal.size(); ++i) {
        uint32_t a = i < trns.size() ? trns[i] : 255;
        uint32_t r = i < c.plteEntries ? uint32_t(i) : 0;
        uint32_t g = i < c.plteEntries ? 100 : 0;
        uint32_t b = i < c.plteEntries ? 200 : 0;
        Color want{uint16_t(r * 257 * a / 255), uint16_t(g * 257 * a / 255),
                   uint16_t(b * 257 * a / 255), uint16_t(a * 257)};
        EXPECT_EQ(pal[i], want) << "entry " << i;
      }
      EXPECT_EQ(img->row(1)[1], c.topIndex);
      EXPECT_EQ(img->at(1, 1), pal[c.topIndex]);
    }
  }
}

TEST(PngDecodeTest, KeyColourMakesMatchingPixelsTransparent) {
  struct KeyCase {
    const char* what;
    uint8_t depth, colorType;
    Bytes key;
    std::vector<uint16_t> samples;  // two pixels
    bool clear[2];                  // which of them the key makes transparent
  } cases[] = {
      {"1-bit grey, key 0", 1, 0, {0, 0}, {0, 1}, {true, false}},
      {"1-bit grey, key 1", 1, 0, {0, 1}, {1, 0}, {true, false}},
      {"2-bit grey, key 1 (level 85)", 2, 0, {0, 1}, {1, 2}, {true, false}},
      {"2-bit grey, key high byte ignored", 2, 0, {0xFF, 2}, {1, 2}, {false, true}},
      {"4-bit grey, key 0x11 (17 x 17 = 33 mod 256, no level)",
       4,
       0,
       {0, 0x11},
       {1, 2},
       {false, false}},
      {"4-bit grey, key 15 (level 255)", 4, 0, {0, 0x0F}, {15, 14}, {true, false}},
      {"8-bit grey, key 0x0180 matches 0x80", 8, 0, {0x01, 0x80}, {0x80, 0x01}, {true, false}},
      {"16-bit grey, key compared whole", 16, 0, {0x01, 0x80}, {0x0180, 0x8080}, {true, false}},
      {"8-bit truecolour, red 0x01FF",
       8,
       2,
       {0x01, 0xFF, 0, 0, 0, 0},
       {255, 0, 0, 255, 0, 1},
       {true, false}},
      {"16-bit truecolour, compared whole",
       16,
       2,
       {0x01, 0xFF, 0, 0, 0, 0},
       {0x01FF, 0, 0, 0x00FF, 0, 0},
       {true, false}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned channels = c.colorType == 2 ? 3 : 1;
    Result<Image> img = decode(test::makePng(2, 1, c.depth, c.colorType,
                                             packRows(c.samples, 2, 1, c.depth, channels, false),
                                             chunk("tRNS", c.key)));
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(img->kind(), c.depth == 16 ? ImageKind::NRGBA16 : ImageKind::NRGBA8);
    for (int x = 0; x < 2; ++x) {
      Color read = img->at(x, 0);
      if (c.clear[x]) {
        EXPECT_EQ(read, Color{}) << "pixel " << x;
      } else {
        EXPECT_EQ(read.a, 0xFFFF) << "pixel " << x;
      }
    }
  }
}

struct FormatCase {
  uint8_t depth, colorType;
  unsigned channels;
};
constexpr FormatCase kFormats[] = {
    {1, 0, 1}, {2, 0, 1}, {4, 0, 1}, {8, 0, 1}, {16, 0, 1}, {8, 2, 3}, {16, 2, 3}, {1, 3, 1},
    {2, 3, 1}, {4, 3, 1}, {8, 3, 1}, {8, 4, 2}, {16, 4, 2}, {8, 6, 4}, {16, 6, 4},
};

Bytes fullPalette() {
  Bytes plte;
  for (int i = 0; i < 256; ++i) plte.insert(plte.end(), {uint8_t(i), uint8_t(255 - i), 7});
  return plte;
}

Bytes formatFile(const FormatCase& f, uint32_t w, uint32_t h, const Bytes& raw, bool interlace) {
  Bytes before;
  if (f.colorType == 3) before = chunk("PLTE", prefix(fullPalette(), 3u << f.depth));
  return test::makePng(w, h, f.depth, f.colorType, raw, before, interlace);
}

std::vector<uint16_t> randomSamples(std::mt19937& rng, size_t n, unsigned depth) {
  std::vector<uint16_t> s(n);
  for (uint16_t& v : s) v = uint16_t(rng() & ((1u << depth) - 1));
  return s;
}

// Every colour type and depth: an interlaced image decodes to the same stored
// pixels as the same image without interlacing, including sizes where some
// passes are empty.
TEST(PngDecodeTest, InterlacedMatchesNonInterlaced) {
  std::mt19937 rng(11);
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {2, 1}, {1, 5},  {3, 3},
                                                 {5, 2}, {8, 8}, {13, 11}};
  for (const FormatCase& f : kFormats) {
    for (auto [w, h] : sizes) {
      SCOPED_TRACE(::testing::Message() << "depth " << int(f.depth) << ", colour type "
                                        << int(f.colorType) << ", " << w << "x" << h);
      auto samples = randomSamples(rng, size_t(w) * h * f.channels, f.depth);
      Result<Image> plain =
          decode(formatFile(f, w, h, packRows(samples, w, h, f.depth, f.channels, false), false));
      Result<Image> laced =
          decode(formatFile(f, w, h, packRows(samples, w, h, f.depth, f.channels, true), true));
      ASSERT_TRUE(plain) << plain.error().message();
      ASSERT_TRUE(laced) << laced.error().message();
      EXPECT_EQ(laced->kind(), plain->kind());
      EXPECT_EQ(storedBytes(laced.value()), storedBytes(plain.value()));
      EXPECT_EQ(laced->palette(), plain->palette());
    }
  }
}

TEST(PngDecodeTest, InterlacedOneByOneCarriesPassOneOnly) {
  Bytes pass1 = {0, 77};
  Result<Image> img = decode(test::makePng(1, 1, 8, 0, pass1, {}, 1));
  ASSERT_TRUE(img) << img.error().message();
  EXPECT_EQ(img->row(0)[0], 77);
  // A filter byte for any other pass is one byte too many.
  EXPECT_EQ(outcome(test::makePng(1, 1, 8, 0, Bytes{0, 77, 0}, {}, 1)),
            kFormat + "too much pixel data");
}

// Filters each row the way an encoder would, with the given filter type for
// every row, or type y % 5 for row y when type is 5.
Bytes filterRows(const Bytes& raw, size_t rowBytes, size_t pixelBytes, int type) {
  Bytes out = raw;
  Bytes zeros(rowBytes, 0);
  for (size_t start = 0, y = 0; start < raw.size(); start += rowBytes, ++y) {
    const uint8_t* cur = &raw[start + 1];
    const uint8_t* prev = y == 0 ? &zeros[1] : &raw[start - rowBytes + 1];
    uint8_t t = uint8_t(type == 5 ? y % 5 : type);
    out[start] = t;
    for (size_t i = 0; i + 1 < rowBytes; ++i) {
      int a = i >= pixelBytes ? cur[i - pixelBytes] : 0;
      int b = prev[i];
      int c = i >= pixelBytes ? prev[i - pixelBytes] : 0;
      int pred = 0;
      switch (t) {
        case 1:
          pred = a;
          break;
        case 2:
          pred = b;
          break;
        case 3:
          pred = (a + b) / 2;
          break;
        case 4: {
          int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
      }
      out[start + 1 + i] = uint8_t(cur[i] - pred);
    }
  }
  return out;
}

TEST(PngDecodeTest, EveryFilterTypeIsUndone) {
  std::mt19937 rng(5);
  const uint32_t w = 7, h = 4;
  for (const FormatCase& f : kFormats) {
    unsigned bits = f.depth * f.channels;
    size_t rowBytes = 1 + (bits * w + 7) / 8;
    auto samples = randomSamples(rng, size_t(w) * h * f.channels, f.depth);
    Bytes raw = packRows(samples, w, h, f.depth, f.channels, false);
    Result<Image> want = decode(formatFile(f, w, h, raw, false));
    ASSERT_TRUE(want) << want.error().message();
    for (int type = 1; type <= 5; ++type) {
      SCOPED_TRACE(::testing::Message() << "depth " << int(f.depth) << ", colour type "
                                        << int(f.colorType) << ", filter " << type);
      Result<Image> got =
          decode(formatFile(f, w, h, filterRows(raw, rowBytes, (bits + 7) / 8, type), false));
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(storedBytes(got.value()), storedBytes(want.value()));
    }
  }
}

// libdeflate's result is taken for the image data of every colour type and
// bit depth, with a key colour or not, interlaced or not, and gives what zlib
// alone gives: rows converted into the buffer they were inflated into, each
// kind growing or shrinking them its own way.
TEST(PngDecodeTest, EveryFormatDecodesAlikeOnBothInflaters) {
  std::mt19937 rng(23);
  for (const FormatCase& f : kFormats) {
    for (bool keyed : {false, true}) {
      if (keyed && f.colorType != 0 && f.colorType != 2) continue;
      for (bool interlace : {false, true}) {
        for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1, 1}, {3, 7}, {33, 20}}) {
          SCOPED_TRACE(::testing::Message() << "depth " << int(f.depth) << ", colour type "
                                            << int(f.colorType) << (keyed ? ", key" : "") << ", "
                                            << w << "x" << h << (interlace ? ", Adam7" : ""));
          auto samples = randomSamples(rng, size_t(w) * h * f.channels, f.depth);
          // Rows filtered with types 0 to 4 in turn.
          const Bytes rows = packRows(samples, w, h, f.depth, f.channels, interlace,
                                      [](uint32_t r) { return uint8_t(r % 5); });
          Bytes before;
          if (f.colorType == 3) before = chunk("PLTE", prefix(fullPalette(), 3u << f.depth));
          if (keyed) before = filledChunk("tRNS", f.colorType == 0 ? 2 : 6, 1);
          const Bytes file = test::makePng(w, h, f.depth, f.colorType, rows, before, interlace);
          pngdec::DecodeTrace trace;
          MemoryReader anyIn(file), zlibIn(file);
          Result<Image> any = pngdec::decodePNG(anyIn, {}, &trace);
          Result<Image> zlib = pngdec::decodePNG(zlibIn, {pngdec::Inflater::ZlibOnly});
          ASSERT_TRUE(any) << any.error().message();
          ASSERT_TRUE(zlib) << zlib.error().message();
          EXPECT_TRUE(trace.tookWholeStream);
          EXPECT_EQ(any->kind(), zlib->kind());
          EXPECT_EQ(storedBytes(any.value()), storedBytes(zlib.value()));
          EXPECT_EQ(any->palette(), zlib->palette());
        }
      }
    }
  }
}

TEST(PngDecodeTest, AnySplitIntoIDATChunksDecodesTheSame) {
  std::mt19937 rng(3);
  const FormatCase f = {8, 6, 4};
  const uint32_t w = 40, h = 30;
  Bytes raw = packRows(randomSamples(rng, w * h * 4, 8), w, h, 8, 4, false);
  Bytes whole = formatFile(f, w, h, raw, false);
  Result<Image> want = decode(whole);
  ASSERT_TRUE(want);

  Bytes stream = zlibCompress(raw);
  Bytes split = pngOf({ihdr(w, h, 8, 6)});
  for (size_t i = 0; i < stream.size(); ++i) {
    Bytes c = idat(Bytes{stream[i]});
    split.insert(split.end(), c.begin(), c.end());
    if (i % 7 == 0) {
      Bytes empty = idat({});
      split.insert(split.end(), empty.begin(), empty.end());
    }
  }
  Bytes end = iend();
  split.insert(split.end(), end.begin(), end.end());
  Result<Image> got = decode(split);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(storedBytes(got.value()), storedBytes(want.value()));

  // Nor does it matter how the stream hands out its bytes.
  TrickleReader trickle(whole);
  Result<Image> trickled = DecodePNG(trickle);
  ASSERT_TRUE(trickled) << trickled.error().message();
  EXPECT_EQ(storedBytes(trickled.value()), storedBytes(want.value()));
}

// A header may declare any size; with a few bytes of data the decoder fails
// without allocating or touching memory for the declared image (under the
// sanitizers, an allocation of that size would fail the test).
TEST(PngDecodeTest, HugeDeclaredImageWithFewBytesFails) { expectOutcomes(test::hugeImageCases()); }

// ---------------------------------------------------------------------------
// PngSuite

namespace fs = std::filesystem;

struct FileFacts {
  uint8_t depth = 0, colorType = 0;
  bool hasTRNS = false;
};

FileFacts factsOf(const Bytes& file) {
  FileFacts f;
  f.depth = file[24];
  f.colorType = file[25];
  for (size_t pos = 8; pos + 8 <= file.size();) {
    uint32_t len = readBE32(&file[pos]);
    if (std::memcmp(&file[pos + 4], "tRNS", 4) == 0) f.hasTRNS = true;
    pos += 12 + size_t(len);
  }
  return f;
}

// The Image kind of each combination.
ImageKind expectedKind(const FileFacts& f) {
  bool d16 = f.depth == 16;
  switch (f.colorType) {
    case 0:
      if (f.hasTRNS) return d16 ? ImageKind::NRGBA16 : ImageKind::NRGBA8;
      return d16 ? ImageKind::Gray16 : ImageKind::Gray8;
    case 2:
      if (f.hasTRNS) return d16 ? ImageKind::NRGBA16 : ImageKind::NRGBA8;
      return d16 ? ImageKind::RGBA16 : ImageKind::RGBA8;
    case 3:
      return ImageKind::Paletted;
    default:
      return d16 ? ImageKind::NRGBA16 : ImageKind::NRGBA8;
  }
}

std::vector<fs::path> suiteFiles(bool broken) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(QUILLMERE_TEST_DATA "/pngsuite")) {
    std::string name = e.path().filename().string();
    if (e.path().extension() == ".png" && (name[0] == 'x') == broken) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PngDecodeTest, PngSuiteValidFilesDecodeToTheirKind) {
  auto files = suiteFiles(false);
  ASSERT_GT(files.size(), 150u);
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.filename().string());
    Bytes file = test::readFile(path);
    MemoryReader in(file);
    Result<Image> img = DecodePNG(in);
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(img->kind(), expectedKind(factsOf(file)));
    EXPECT_EQ(uint32_t(img->width()), readBE32(&file[16]));
    EXPECT_EQ(uint32_t(img->height()), readBE32(&file[20]));
    EXPECT_EQ(in.position(), file.size());  // every file ends with IEND
  }
}

TEST(PngDecodeTest, PngSuiteBrokenFilesFailWithTheirText) {
  const std::pair<const char*, std::string> cases[] = {
      {"xc1n0g08.png", kUnsupported + "bit depth 8, color type 1"},
      {"xc9n2c08.png", kUnsupported + "bit depth 8, color type 9"},
      {"xcrn0g04.png", kFormat + "not a PNG file"},
      {"xcsn0g01.png", kFormat + "invalid checksum"},
      {"xd0n2c08.png", kUnsupported + "bit depth 0, color type 2"},
      {"xd3n2c08.png", kUnsupported + "bit depth 3, color type 2"},
      {"xd9n2c08.png", kUnsupported + "bit depth 99, color type 2"},
      {"xdtn0g01.png", kFormat + "chunk out of order"},
      {"xhdn0g08.png", kFormat + "invalid checksum"},
      {"xlfn0g04.png", kFormat + "not a PNG file"},
      {"xs1n0g01.png", kFormat + "not a PNG file"},
      {"xs2n0g01.png", kFormat + "not a PNG file"},
      {"xs4n0g01.png", kFormat + "not a PNG file"},
      {"xs7n0g01.png", kFormat + "not a PNG file"},
  };
  EXPECT_EQ(suiteFiles(true).size(), std::size(cases));
  for (const auto& [name, want] : cases) {
    Bytes file = test::readFile(fs::path(QUILLMERE_TEST_DATA "/pngsuite") / name);
    EXPECT_EQ(outcome(file), want) << name;
  }
}

// The header alone, read by the decoder's rules: for every PngSuite file,
// and for kGood cut at every length up to its IDAT, either the same failure
// as the whole decode, or IHDR's fields and a decoded size that the decoded
// image fills (exactly, but for a grey image whose kind no tRNS widened).
TEST(PngDecodeTest, HeaderReadAgreesWithTheDecoder) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (bool broken : {false, true}) {
    for (const fs::path& path : suiteFiles(broken)) {
      files.emplace_back(path.filename().string(), test::readFile(path));
    }
  }
  for (size_t n = 0; n <= kIdatAt; ++n) {
    files.emplace_back("kGood cut at " + std::to_string(n), prefix(kGood, n));
  }
  files.emplace_back("a private chunk before IHDR",
                     pngOf({filledChunk("prIv", 7), kGrayIhdr, kGrayIdat, iend()}));
  for (const auto& [what, file] : files) {
    SCOPED_TRACE(what);
    MemoryReader headerIn(file), imageIn(file);
    Result<PNGHeader> header = ReadPNGHeader(headerIn);
    Result<Image> img = DecodePNG(imageIn);
    if (!header) {
      ASSERT_FALSE(img);
      EXPECT_EQ(header.error().message(), img.error().message());
      continue;
    }
    const size_t ihdrAt = headerIn.position() - 17;  // 13 data bytes, then the CRC
    EXPECT_EQ(uint32_t(header->width), readBE32(&file[ihdrAt]));
    EXPECT_EQ(uint32_t(header->height), readBE32(&file[ihdrAt + 4]));
    EXPECT_EQ(header->bitDepth, file[ihdrAt + 8]);
    EXPECT_EQ(header->colorType, file[ihdrAt + 9]);
    EXPECT_EQ(header->interlace, file[ihdrAt + 12]);
    if (!img) continue;  // cut short after IHDR
    const uint64_t decoded =
        uint64_t(img->width()) * uint64_t(img->height()) * bytesPerPixel(img->kind());
    if (img->kind() == ImageKind::Gray8 || img->kind() == ImageKind::Gray16) {
      EXPECT_GT(header->decodedSize(), decoded);
    } else {
      EXPECT_EQ(header->decodedSize(), decoded);
    }
  }
}

}  // namespace
}  // namespace quillmere
