// The decoder's two inflaters side by side: libdeflate over the whole
// compressed stream, taken where zlib would give the same outcome, and zlib
// over the data as they arrive. Each file decodes alike both ways; the tests
// also say which files libdeflate's result is taken for, since a fast path
// that never takes is no fault the outcomes would show.
#include "png_whole_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "decoder_cases.h"
#include "deflate_cases.h"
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
using test::grayRow;
using test::idat;
using test::iend;
using test::ihdr;
using test::Lenient;
using test::lenientStreams;
using test::pngOf;
using test::prefix;
using test::suffix;
using test::zlibCompress;

const std::string kFormat = "png: invalid format: ";

// A zlib stream around deflate data that inflate to `inflated`.
Bytes zlibAround(const Bytes& deflated, const Bytes& inflated) {
  return concat({Bytes{0x78, 0x01}, deflated, test::be32(adlerOf(inflated))});
}

// Rows of grey noise, as grayRow makes them.
Bytes manyRows(size_t width, uint32_t height) {
  Bytes rows;
  for (uint32_t y = 0; y < height; ++y) rows = concat({rows, grayRow(width, y)});
  return rows;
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
