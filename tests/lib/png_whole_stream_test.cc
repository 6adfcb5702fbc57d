// The decoder's two inflaters side by side: libdeflate over the whole
// compressed stream, taken where zlib would give the same outcome, and zlib
// over the data as they arrive. Each file decodes alike both ways; the tests
// also say which files libdeflate's result is taken for, since a fast path
// that never takes is no fault the outcomes would show.
#include "png_whole_stream.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "decoder_cases.h"
#include "inflate_rules.h"
#include "png_builder.h"
#include "png_decode_options.h"
#include "quillmere/png.h"
#include "quillmere/vesk.h"
#include "sample_images.h"

namespace quillmere {
namespace {

using pngdec::DecodeOptions;
using pngdec::DecodeTrace;
using pngdec::Inflater;
using test::adlerOf;
using test::Bytes;
using test::chunk;
using test::concat;
using test::idat;
using test::iend;
using test::ihdr;
using test::pngOf;
using test::prefix;
using test::suffix;
using test::zlibCompress;

const std::string kFormat = "png: invalid format: ";

// ---------------------------------------------------------------------------
// Deflate data written bit by bit.

class BitWriter {
 public:
  // n bits of value, least significant first, as deflate packs numbers.
  BitWriter& bits(uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) put((value >> i) & 1);
    return *this;
  }
  // A Huffman codeword, most significant bit first.
  BitWriter& code(uint32_t codeword, unsigned length) {
    for (unsigned i = length; i-- > 0;) put((codeword >> i) & 1);
    return *this;
  }
  BitWriter& align() {
    while (count_ % 8 != 0) put(0);
    return *this;
  }
  BitWriter& bytes(const Bytes& b) {
    align();
    out_.insert(out_.end(), b.begin(), b.end());
    count_ += 8 * b.size();
    return *this;
  }
  Bytes done() {
    align();
    return out_;
  }

 private:
  void put(uint32_t bit) {
    if (count_ % 8 == 0) out_.push_back(0);
    out_.back() |= uint8_t(bit << (count_ % 8));
    ++count_;
  }
  Bytes out_;
  size_t count_ = 0;
};

// The canonical codewords of a code given by its lengths.
std::vector<uint32_t> codewords(const std::vector<uint8_t>& lengths) {
  uint32_t counts[16] = {}, next[16] = {};
  for (uint8_t l : lengths) ++counts[l];
  counts[0] = 0;
  for (unsigned len = 1, code = 0; len < 16; ++len) {
    code = (code + counts[len - 1]) << 1;
    next[len] = code;
  }
  std::vector<uint32_t> out(lengths.size());
  for (size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] != 0) out[s] = next[lengths[s]]++;
  }
  return out;
}

// A stored block of the bytes.
void storedBlock(BitWriter& w, const Bytes& data, bool last) {
  w.bits(last, 1).bits(0, 2).align();
  w.bits(uint32_t(data.size()), 16).bits(~uint32_t(data.size()) & 0xFFFF, 16).bytes(data);
}

// A dynamic block's header: the counts, a code-length code in which 0, 1, 2
// and 18 take 2 bits each, and the lengths, runs of 11 or more zeros as 18.
// With overrun, the last run of zeros is written 10 longer than the lengths
// reach.
struct Dynamic {
  std::vector<uint8_t> litLen, dist;
  std::vector<uint32_t> litLenCodes, distCodes;
};
Dynamic dynamicHeader(BitWriter& w, bool last, std::vector<uint8_t> litLen,
                      std::vector<uint8_t> dist, bool overrun = false) {
  w.bits(last, 1).bits(2, 2);
  w.bits(uint32_t(litLen.size() - 257), 5).bits(uint32_t(dist.size() - 1), 5).bits(18 - 4, 4);
  // In the order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1 (15 left out).
  const uint8_t order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
  for (uint8_t s : order) w.bits(s == 0 || s == 1 || s == 2 || s == 18 ? 2 : 0, 3);
  auto symbol = [&](unsigned s) { w.code(s == 18 ? 3 : s, 2); };  // 0 1 2 18 -> 00 01 10 11
  std::vector<uint8_t> all = litLen;
  all.insert(all.end(), dist.begin(), dist.end());
  for (size_t i = 0; i < all.size();) {
    size_t run = 0;
    while (i + run < all.size() && all[i + run] == 0 && run < 138) ++run;
    const bool lastRun = i + run == all.size();
    if (run >= 11 || (overrun && lastRun && run > 0)) {
      const size_t written = overrun && lastRun ? run + 10 : run;
      symbol(18);
      w.bits(uint32_t(written - 11), 7);
      i += run;
      continue;
    }
    symbol(all[i]);
    ++i;
  }
  return {litLen, dist, codewords(litLen), codewords(dist)};
}

// A literal/length code in which the given symbols take the given lengths.
std::vector<uint8_t> lengthsOf(size_t count,
                               std::initializer_list<std::pair<unsigned, uint8_t>> l) {
  std::vector<uint8_t> out(count, 0);
  for (auto [s, len] : l) out[s] = len;
  return out;
}

// The fixed code's codeword of a literal/length symbol.
void fixedLitLen(BitWriter& w, unsigned s) {
  if (s < 144) return void(w.code(0x30 + s, 8));
  if (s < 256) return void(w.code(0x190 + s - 144, 9));
  if (s < 280) return void(w.code(s - 256, 7));
  w.code(0xC0 + s - 280, 8);
}

// A zlib stream around deflate data that inflate to `inflated`.
Bytes zlibAround(const Bytes& deflated, const Bytes& inflated) {
  return concat({Bytes{0x78, 0x01}, deflated, test::be32(adlerOf(inflated))});
}

// One row of a grey image: the filter byte 0 and `width` samples.
Bytes grayRow(size_t width, uint32_t seed) {
  Bytes row{0};
  std::mt19937 rng(seed);
  for (size_t i = 0; i < width; ++i) row.push_back(uint8_t(rng()));
  return row;
}

// Rows of grey noise, as grayRow makes them.
Bytes manyRows(size_t width, uint32_t height) {
  Bytes rows;
  for (uint32_t y = 0; y < height; ++y) rows = concat({rows, grayRow(width, y)});
  return rows;
}

// Streams that libdeflate inflates and zlib refuses, each beside its twin,
// the same but for what zlib refuses, which both inflate alike. All inflate
// to one row of an 8-bit grey image, `row`.
struct Lenient {
  const char* what;
  Bytes row;
  Bytes deflated;  // what libdeflate takes and zlib does not
  Bytes twin;      // what both take; empty where there is none
};

std::vector<Lenient> lenientStreams() {
  std::vector<Lenient> out;
  // The row 0 65 65 65 65: the literals 0 and 65, then a length of 3 at
  // distance 1.
  const Bytes run = {0, 65, 65, 65, 65};
  // Literal/length codes 0, 65, 256 and 257 (a length of 3) in 2 bits each.
  auto runBlock = [&](size_t litLenCount, std::vector<uint8_t> dist, unsigned distBit,
                      bool overrun = false) {
    BitWriter w;
    Dynamic d =
        dynamicHeader(w, true, lengthsOf(litLenCount, {{0, 2}, {65, 2}, {256, 2}, {257, 2}}),
                      std::move(dist), overrun);
    w.code(d.litLenCodes[0], 2).code(d.litLenCodes[65], 2).code(d.litLenCodes[257], 2);
    w.bits(distBit, 1).code(d.litLenCodes[256], 2);
    return w.done();
  };
  std::vector<uint8_t> twoDist = {1, 1};
  out.push_back(
      {"287 literal/length codes", run, runBlock(287, twoDist, 0), runBlock(258, twoDist, 0)});
  out.push_back(
      {"288 literal/length codes", run, runBlock(288, twoDist, 0), runBlock(258, twoDist, 0)});
  std::vector<uint8_t> dist31(31, 0), dist32(32, 0);
  dist31[0] = dist31[1] = dist32[0] = dist32[1] = 1;
  out.push_back({"31 distance codes", run, runBlock(258, dist31, 0), runBlock(258, twoDist, 0)});
  out.push_back({"32 distance codes", run, runBlock(258, dist32, 0), runBlock(258, twoDist, 0)});
  std::vector<uint8_t> threeDist = {1, 1, 0};
  out.push_back({"a run of code lengths past their count", run, runBlock(258, threeDist, 0, true),
                 runBlock(258, threeDist, 0)});
  std::vector<uint8_t> oneDist = {1};
  out.push_back({"codeword 1 of a distance code of one code", run, runBlock(258, oneDist, 1),
                 runBlock(258, oneDist, 0)});
  std::vector<uint8_t> noDist = {0};
  out.push_back({"a distance from an empty distance code", run, runBlock(258, noDist, 0), {}});

  // A stored block of the row, then a final block holding nothing but its
  // end of block.
  {
    const Bytes row = grayRow(40, 1);
    auto endOnly = [&](unsigned endBit) {
      BitWriter w;
      storedBlock(w, row, false);
      dynamicHeader(w, true, lengthsOf(257, {{256, 1}}), {0});
      w.bits(endBit, 1);
      return w.done();
    };
    out.push_back({"codeword 1 of a literal/length code of one code", row, endOnly(1), endOnly(0)});
  }
  // A fixed block of 40 literals, 96 copies of 258 bytes from 40 back, then
  // 3 bytes copied from 24,577 back: with distance code 30, which zlib
  // refuses, and with code 29, which means the same distance. Compressed
  // well, so that the fast path reads the whole stream ahead.
  {
    Bytes row = grayRow(39, 2);
    auto copyInRow = [&](size_t length, size_t distance) {
      for (size_t i = 0; i < length; ++i) row.push_back(row[row.size() - distance]);
    };
    const Bytes literals = row;
    constexpr int kRepeats = 96;
    for (int i = 0; i < kRepeats; ++i) copyInRow(258, 40);
    copyInRow(3, 24577);
    auto copy = [&](unsigned distCode) {
      BitWriter w;
      w.bits(1, 1).bits(1, 2);
      for (uint8_t b : literals) fixedLitLen(w, b);
      for (int i = 0; i < kRepeats; ++i) {
        fixedLitLen(w, 285);             // a length of 258
        w.code(10, 5).bits(40 - 33, 4);  // distance 40
      }
      fixedLitLen(w, 257);
      w.code(distCode, 5).bits(0, 13);
      fixedLitLen(w, 256);
      return w.done();
    };
    out.push_back({"distance code 30 in a fixed block", row, copy(30), copy(29)});
  }
  // A stored block, then a fixed block copying 258 bytes from 1 back:
  // with literal/length code 286, which zlib refuses, and with 285, which
  // means that length.
  {
    Bytes row = grayRow(30, 3);
    const Bytes head = row;
    row.insert(row.end(), 258, row.back());
    auto copy = [&](unsigned lengthCode) {
      BitWriter w;
      storedBlock(w, head, false);
      w.bits(1, 1).bits(1, 2);
      fixedLitLen(w, lengthCode);
      w.code(0, 5);
      fixedLitLen(w, 256);
      return w.done();
    };
    out.push_back({"literal/length code 286 in a fixed block", row, copy(286), copy(285)});
  }
  return out;
}

// ---------------------------------------------------------------------------
// Decoding both ways.

struct Outcome {
  std::string text;  // the error, or "ok"
  ImageKind kind = ImageKind::Gray8;
  Bytes stored;
  std::vector<Color> palette;
  bool tookWholeStream = false;

  bool operator==(const Outcome& o) const {
    return text == o.text && kind == o.kind && stored == o.stored && palette == o.palette;
  }
};

Outcome decodeWith(const Bytes& file, Inflater inflater) {
  MemoryReader in(file);
  DecodeTrace trace;
  Result<Image> img = pngdec::decodePNG(in, DecodeOptions{inflater}, &trace);
  Outcome o;
  o.tookWholeStream = trace.tookWholeStream;
  if (!img) {
    o.text = img.error().message();
    return o;
  }
  o.text = "ok";
  o.kind = img->kind();
  o.palette = img->palette();
  for (int32_t y = 0; y < img->height(); ++y) {
    o.stored.insert(o.stored.end(), img->row(y), img->row(y) + img->stride());
  }
  return o;
}

// Decodes the file both ways; the outcomes must agree. Returns the fast
// path's, whose tookWholeStream says whether libdeflate's result was taken.
Outcome decodeBothWays(const Bytes& file) {
  const Outcome zlib = decodeWith(file, Inflater::ZlibOnly);
  const Outcome any = decodeWith(file, Inflater::Any);
  EXPECT_FALSE(zlib.tookWholeStream);
  EXPECT_EQ(any.text, zlib.text);
  EXPECT_TRUE(any == zlib) << "the same text, other pixels";
  return any;
}

// A file of the IHDR and the stream in IDAT chunks cut at the given
// offsets, then IEND.
Bytes cutInto(const Bytes& head, const Bytes& stream, std::vector<size_t> cuts) {
  Bytes out = pngOf({head});
  cuts.insert(cuts.begin(), 0);
  cuts.push_back(stream.size());
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    Bytes c = idat(std::span(stream).subspan(cuts[i], cuts[i + 1] - cuts[i]));
    out.insert(out.end(), c.begin(), c.end());
  }
  return concat({out, iend()});
}

// ---------------------------------------------------------------------------
// The walk by zlib's rules

TEST(InflateRulesTest, RefusesWhatOnlyLibdeflateTakes) {
  for (const Lenient& c : lenientStreams()) {
    SCOPED_TRACE(c.what);
    size_t end = 0;
    // libdeflate takes it, to the very byte.
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    Bytes out(c.row.size());
    size_t taken = 0, produced = 0;
    EXPECT_EQ(libdeflate_deflate_decompress_ex(d, c.deflated.data(), c.deflated.size(), out.data(),
                                               out.size(), &taken, &produced),
              LIBDEFLATE_SUCCESS);
    libdeflate_free_decompressor(d);
    EXPECT_EQ(out, c.row);
    EXPECT_EQ(taken, c.deflated.size());
    EXPECT_FALSE(pngdec::zlibTakesDeflate(c.deflated.data(), c.deflated.size(), end));
    if (!c.twin.empty()) {
      ASSERT_TRUE(pngdec::zlibTakesDeflate(c.twin.data(), c.twin.size(), end));
      EXPECT_EQ(end, c.twin.size());
    }
  }
}

TEST(InflateRulesTest, TakesWhatZlibTakesAndSaysWhereItEnds) {
  std::mt19937 rng(17);
  Bytes varied(5000);
  for (uint8_t& b : varied) b = uint8_t(rng() % 7 * 40);
  // Byte values of halving frequency: codes up to 15 bits long.
  Bytes skewed(1 << 17);
  for (uint8_t& b : skewed) b = uint8_t(std::countr_zero(rng() | 1u << 20));
  for (int level : {0, 1, 6, 9}) {
    SCOPED_TRACE(level);
    for (const Bytes& data : {Bytes{}, Bytes{1}, varied, skewed, Bytes(70000, 3)}) {
      const Bytes stream = zlibCompress(data, level);
      const Bytes deflated(stream.begin() + 2, stream.end() - 4);
      // Bytes after the final block are no part of it.
      const Bytes followed = concat({deflated, Bytes(9, 0xFF)});
      size_t end = 0;
      ASSERT_TRUE(pngdec::zlibTakesDeflate(followed.data(), followed.size(), end));
      EXPECT_EQ(end, deflated.size());
      // Cut short, it does not end.
      for (size_t n : {size_t{0}, deflated.size() / 2, deflated.size() - 1}) {
        EXPECT_FALSE(pngdec::zlibTakesDeflate(deflated.data(), n, end)) << "cut at " << n;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Where libdeflate's result is taken

Bytes grayIdatFile(const Bytes& stream, uint32_t width) {
  return pngOf({ihdr(width, 1, 8, 0), idat(stream), iend()});
}

TEST(WholeStreamTest, RefusedWhereZlibRefuses) {
  for (const Lenient& c : lenientStreams()) {
    SCOPED_TRACE(c.what);
    const uint32_t width = uint32_t(c.row.size() - 1);
    Outcome refused = decodeBothWays(grayIdatFile(zlibAround(c.deflated, c.row), width));
    EXPECT_NE(refused.text, "ok");
    EXPECT_FALSE(refused.tookWholeStream);
    if (c.twin.empty()) continue;
    Outcome taken = decodeBothWays(grayIdatFile(zlibAround(c.twin, c.row), width));
    EXPECT_EQ(taken.text, "ok");
    EXPECT_EQ(taken.stored, Bytes(c.row.begin() + 1, c.row.end()));
    EXPECT_TRUE(taken.tookWholeStream);
  }
}

// The same stream in the IDAT chunks that encoders and hand-made files use.
TEST(WholeStreamTest, TakenHoweverTheChunksCutTheStream) {
  std::mt19937 rng(29);
  Bytes pixels(size_t(64) * 50 * 3);
  for (uint8_t& b : pixels) b = uint8_t(rng() % 3 * 100);
  const Bytes raw = test::filterAdaptively(pixels, 64 * 3, 3);
  const Bytes stream = zlibCompress(raw, 9);
  const Bytes head = ihdr(64, 50, 8, 2);
  ASSERT_GT(stream.size(), 600u);
  const Bytes empty = idat({});
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"one IDAT chunk", cutInto(head, stream, {})},
      {"chunks of 100 bytes", pngOf({head, test::idatChunks(stream, 100), iend()})},
      {"the zlib header split", cutInto(head, stream, {1})},
      {"the trailer in a chunk of its own", cutInto(head, stream, {stream.size() - 4})},
      {"the trailer split", cutInto(head, stream, {stream.size() - 2})},
      {"zero-length chunks first, between and last",
       pngOf({head, empty, idat(prefix(stream, 300)), empty, empty, idat(suffix(stream, 300)),
              empty, iend()})},
      {"IDAT chunks after the stream",
       pngOf({head, idat(stream), idat(Bytes{1, 2, 3}), idat(Bytes(5000, 7)), iend()})},
      {"stray bytes after the stream in its last input block",
       pngOf({head, idat(concat({stream, Bytes(4096 - stream.size(), 0xEE)})), iend()})},
      {"stray bytes in the last input block of a later chunk",
       pngOf({head, idat(prefix(stream, 10)),
              idat(concat({suffix(stream, 10), Bytes(4096 - (stream.size() - 10), 0xEE)})),
              iend()})},
      {"private chunks around", pngOf({chunk("prIv", {1}), head, chunk("prIv", {2}), idat(stream),
                                       chunk("prIv", {3}), iend()})},
  };
  const Outcome want = decodeWith(cases[0].file, Inflater::ZlibOnly);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = decodeBothWays(c.file);
    EXPECT_EQ(o.text, "ok");
    EXPECT_TRUE(o == want) << "other pixels";
    EXPECT_TRUE(o.tookWholeStream);
  }
}

// Files as the conversion meets them: saved by a paint program, and written
// by this program.
TEST(WholeStreamTest, TakenForSavedAndWrittenFiles) {
  using namespace test;
  const SampleImage samples[] = {makeCharset(1), makeChipset(2), makeFaceSet(3, false),
                                 makePanorama(4, false), makePicture(5)};
  for (const SampleImage& s : samples) {
    SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height);
    const Bytes saved = encodeSample(s);
    Outcome o = decodeBothWays(saved);
    EXPECT_EQ(o.text, "ok");
    EXPECT_TRUE(o.tookWholeStream);

    MemoryReader in(saved);
    Result<PalettedImage> converted = ConvertPNGToVeskPNG(in);
    ASSERT_TRUE(converted) << converted.error().message();
    MemoryWriter written;
    ASSERT_FALSE(EncodePNG(written, converted.value()));
    o = decodeBothWays(written.bytes());
    EXPECT_EQ(o.text, "ok");
    EXPECT_TRUE(o.tookWholeStream);
  }
}

// What the fast path leaves to zlib although nothing may be wrong: streams
// libdeflate does not read (a preset dictionary, a window above 32 KiB),
// streams longer than half their image data (noise, a stream padded with
// empty blocks), and IDAT chunks so small that their records would cost
// more than their data.
TEST(WholeStreamTest, LeftToZlib) {
  const Bytes raw = {0, 10, 20, 0, 30, 40};
  const Bytes deflated = test::rawDeflate(raw);
  const Bytes head = ihdr(2, 2, 8, 0);
  auto file = [&](const Bytes& stream) { return pngOf({head, idat(stream), iend()}); };
  // Empty stored blocks before the data: 5 bytes each, nothing inflated.
  // 40 rows of noise, a stream of some 1,600 bytes.
  const Bytes noisy = zlibCompress(manyRows(40, 40));
  std::vector<size_t> everyByte;
  for (size_t i = 1; i < noisy.size(); ++i) everyByte.push_back(i);
  Bytes padded;
  for (int i = 0; i < 2000; ++i) padded.insert(padded.end(), {0x00, 0x00, 0x00, 0xFF, 0xFF});
  padded = concat({padded, deflated});
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"the empty preset dictionary",
       file(concat({Bytes{0x78, 0x20, 0, 0, 0, 1}, deflated, test::be32(adlerOf(raw))}))},
      {"a window of 2^23 bytes",
       file(concat({Bytes{0xF8, 0x00}, deflated, test::be32(adlerOf(raw))}))},
      {"10,000 bytes of empty blocks before 6 bytes of data",
       file(concat({Bytes{0x78, 0x01}, padded, test::be32(adlerOf(raw))}))},
      {"IDAT chunks of a byte each", cutInto(ihdr(40, 40, 8, 0), noisy, everyByte)},
      {"200 x 200 of noise, which does not compress",
       pngOf({ihdr(200, 200, 8, 0), idat(zlibCompress(manyRows(200, 200))), iend()})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = decodeBothWays(c.file);
    EXPECT_EQ(o.text, "ok");
    EXPECT_FALSE(o.tookWholeStream);
  }
}

// Every case of the decoder's table on both paths: the same outcome, the
// case's own, and libdeflate's result taken for every file that decodes but
// those whose zlib header libdeflate does not read.
TEST(WholeStreamTest, DecoderCasesAlikeOnBothPaths) {
  const std::set<std::string> leftToZlib = {"a window size of 2^23, not examined",
                                            "the empty preset dictionary"};
  size_t taken = 0;
  for (const auto& cases :
       {test::chunkLayerCases(), test::imageDataCases(), test::hugeImageCases()}) {
    for (const test::DecodeCase& c : cases) {
      SCOPED_TRACE(c.what);
      const Outcome o = decodeBothWays(c.file);
      if (c.want != "ok") {
        EXPECT_EQ(o.text, c.want);
        continue;
      }
      EXPECT_EQ(o.text, "ok");
      // The reference image: 2 x 2 grey.
      EXPECT_EQ(o.kind, ImageKind::Gray8);
      EXPECT_EQ(o.stored, (Bytes{10, 20, 30, 40}));
      EXPECT_EQ(o.tookWholeStream, leftToZlib.count(c.what) == 0);
      taken += o.tookWholeStream;
    }
  }
  EXPECT_GT(taken, 10u);
}

// A small image whose IDAT chunk holds megabytes past its stream: the fast
// path reads no further than its bound before zlib takes over.
TEST(WholeStreamTest, ReadsAheadNoFurtherThanItsBound) {
  const Bytes raw = {0, 10, 20, 0, 30, 40};
  const Bytes stream = zlibCompress(raw);
  const Bytes file =
      pngOf({ihdr(2, 2, 8, 0), idat(concat({stream, Bytes(size_t{8} << 20, 0xEE)})), iend()});
  MemoryReader in(file);
  DecodeTrace trace;
  Result<Image> img = pngdec::decodePNG(in, {}, &trace);
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().message(), kFormat + "too much pixel data");
  EXPECT_FALSE(trace.tookWholeStream);
  EXPECT_LE(in.position(), 8 + 25 + 8 + pngdec::wholeStreamBound(raw.size()));
}

}  // namespace
}  // namespace quillmere
