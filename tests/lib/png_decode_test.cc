#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "png_builder.h"
#include "quillmere/png.h"
#include "temp_dir.h"

namespace quillmere {
namespace {

using test::adlerOf;
using test::appendBE32;
using test::be32;
using test::Bytes;
using test::chunk;
using test::concat;
using test::filledChunk;
using test::idat;
using test::iend;
using test::ihdr;
using test::ihdrData;
using test::kSignature;
using test::packRows;
using test::patchByte;
using test::prefix;
using test::rawDeflate;
using test::readBE32;
using test::suffix;
using test::zlibCompress;

const std::string kFormat = "png: invalid format: ";
const std::string kUnsupported = "png: unsupported feature: ";

// ---------------------------------------------------------------------------
// Building files

Bytes pngOf(std::initializer_list<Bytes> chunks) {
  Bytes out(std::begin(kSignature), std::end(kSignature));
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

// A chunk whose stored CRC is wrong.
Bytes withBadCrc(Bytes c) {
  c.back() ^= 1;
  return c;
}
// Only a chunk's length and type, as if the file ended there.
Bytes chunkHead(uint32_t length, std::string_view type) {
  Bytes out;
  appendBE32(out, length);
  out.insert(out.end(), type.begin(), type.end());
  return out;
}

// A zlib stream put together from its parts.
Bytes zlibOf(const Bytes& header, const Bytes& deflated, uint32_t adler) {
  return concat({header, deflated, be32(adler)});
}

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

// The reference file: a 2x2 8-bit grey image, rows unfiltered.
const Bytes kGrayRaw = {0, 10, 20, 0, 30, 40};
const Bytes kGrayIhdr = ihdr(2, 2, 8, 0);
const Bytes kGrayIdat = idat(zlibCompress(kGrayRaw));
const Bytes kGood = pngOf({kGrayIhdr, kGrayIdat, iend()});
// Offsets in kGood: IHDR data at 16 (compression 26, filter 27, interlace
// 28), IHDR CRC at 29, IDAT at 33.
constexpr size_t kIdatAt = 33;

Bytes patched(Bytes b, size_t offset, uint8_t value, bool fixCrc) {
  patchByte(b, offset, value, fixCrc);
  return b;
}

struct Case {
  const char* what;
  Bytes file;
  std::string want;
};

void expectOutcomes(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(outcome(c.file), c.want) << c.what;
}

// ---------------------------------------------------------------------------
// The chunk layer

TEST(PngDecodeTest, ChunkLayerErrors) {
  const std::string order = kFormat + "chunk out of order";
  const Bytes plte = chunk("PLTE", {1, 2, 3});
  const Bytes rgbIdat = idat(zlibCompress(Bytes{0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6}));
  const Bytes gray16 = ihdr(2, 2, 16, 0);
  Bytes badIhdrCrc = kGood;
  badIhdrCrc[29] ^= 0x80;
  expectOutcomes({
      {"an empty file", {}, "unexpected EOF"},
      {"a text file", Bytes{'A', ' ', 't', 'e', 'x', 't', ' ', 'f', 'i', 'l', 'e', '\n'},
       kFormat + "not a PNG file"},
      {"a cut signature", prefix(kGood, 5), "unexpected EOF"},
      {"only the signature", prefix(kGood, 8), "unexpected EOF"},
      {"a signature byte changed", patched(kGood, 7, 0x0B, false), kFormat + "not a PNG file"},

      {"PLTE before IHDR", pngOf({plte, kGrayIhdr, kGrayIdat, iend()}), order},
      {"tRNS before IHDR", pngOf({chunk("tRNS", {0, 0}), kGrayIhdr, kGrayIdat, iend()}), order},
      {"IDAT before IHDR", pngOf({kGrayIdat, kGrayIhdr, kGrayIdat, iend()}), order},
      {"IEND first", pngOf({iend()}), order},
      {"IHDR twice", pngOf({kGrayIhdr, kGrayIhdr, kGrayIdat, iend()}), order},
      {"IEND straight after IHDR", pngOf({kGrayIhdr, iend()}), order},
      {"an indexed image without PLTE", pngOf({ihdr(2, 2, 8, 3), kGrayIdat, iend()}), order},
      {"an indexed image with tRNS before PLTE",
       pngOf({ihdr(2, 2, 8, 3), chunk("tRNS", {0}), plte, kGrayIdat, iend()}), order},
      {"PLTE twice", pngOf({ihdr(2, 2, 8, 3), plte, plte, kGrayIdat, iend()}), order},
      {"a truecolour image with PLTE and then tRNS",
       pngOf({ihdr(2, 2, 8, 2), plte, filledChunk("tRNS", 6), rgbIdat, iend()}), order},
      {"tRNS twice",
       pngOf({kGrayIhdr, filledChunk("tRNS", 2), filledChunk("tRNS", 2), kGrayIdat, iend()}),
       order},
      {"PLTE after IDAT", pngOf({ihdr(2, 2, 8, 2), rgbIdat, plte, iend()}), order},

      {"IHDR of 12 bytes", pngOf({filledChunk("IHDR", 12), kGrayIdat, iend()}),
       kFormat + "bad IHDR length"},
      {"IHDR of 14 bytes", pngOf({filledChunk("IHDR", 14), kGrayIdat, iend()}),
       kFormat + "bad IHDR length"},
      {"compression method 1 and a wrong CRC", patched(kGood, 26, 1, false),
       kUnsupported + "compression method"},
      {"filter method 1", patched(kGood, 27, 1, true), kUnsupported + "filter method"},
      {"interlace method 2", patched(kGood, 28, 2, true), kFormat + "invalid interlace method"},
      {"width 0", pngOf({ihdr(0, 2, 8, 0), kGrayIdat, iend()}), kFormat + "non-positive dimension"},
      {"height 0", pngOf({ihdr(2, 0, 8, 0), kGrayIdat, iend()}),
       kFormat + "non-positive dimension"},
      {"width 2^31", pngOf({ihdr(0x80000000u, 2, 8, 0), kGrayIdat, iend()}),
       kFormat + "non-positive dimension"},
      {"height 2^32 - 1", pngOf({ihdr(2, 0xFFFFFFFFu, 8, 0), kGrayIdat, iend()}),
       kFormat + "non-positive dimension"},
      {"width 0 and bit depth 3: the dimension is tested first",
       pngOf({ihdr(0, 2, 3, 0), kGrayIdat, iend()}), kFormat + "non-positive dimension"},
      {"2^30 x 2^30 pixels", pngOf({ihdr(1u << 30, 1u << 30, 8, 0), kGrayIdat, iend()}),
       kUnsupported + "dimension overflow"},
      {"(2^31 - 1) x (2^31 - 1) pixels",
       pngOf({ihdr(0x7FFFFFFF, 0x7FFFFFFF, 1, 0), kGrayIdat, iend()}),
       kUnsupported + "dimension overflow"},
      {"2^30 x (2^30 - 1) pixels, no overflow",
       pngOf({ihdr(1u << 30, (1u << 30) - 1, 8, 0), kGrayIdat, iend()}),
       kFormat + "not enough pixel data"},
      {"bit depth 16, colour type 3", pngOf({ihdr(2, 2, 16, 3), plte, kGrayIdat, iend()}),
       kUnsupported + "bit depth 16, color type 3"},
      {"bit depth 3, colour type 0", pngOf({ihdr(2, 2, 3, 0), kGrayIdat, iend()}),
       kUnsupported + "bit depth 3, color type 0"},
      {"bit depth 8, colour type 5", pngOf({ihdr(2, 2, 8, 5), kGrayIdat, iend()}),
       kUnsupported + "bit depth 8, color type 5"},
      {"bit depth 4, colour type 2", pngOf({ihdr(2, 2, 4, 2), kGrayIdat, iend()}),
       kUnsupported + "bit depth 4, color type 2"},
      {"a wrong IHDR CRC", badIhdrCrc, kFormat + "invalid checksum"},

      {"PLTE of 4 bytes", pngOf({ihdr(2, 2, 8, 3), filledChunk("PLTE", 4), kGrayIdat, iend()}),
       kFormat + "bad PLTE length"},
      {"PLTE without entries", pngOf({ihdr(2, 2, 8, 3), filledChunk("PLTE", 0), kGrayIdat, iend()}),
       kFormat + "bad PLTE length"},
      {"PLTE of 257 entries", pngOf({ihdr(2, 2, 8, 2), filledChunk("PLTE", 771), rgbIdat, iend()}),
       kFormat + "bad PLTE length"},
      {"PLTE of 5 entries at bit depth 2",
       pngOf({ihdr(2, 2, 2, 3), filledChunk("PLTE", 15), kGrayIdat, iend()}),
       kFormat + "bad PLTE length"},
      {"a 1-bit grey image with a PLTE of 3 entries",
       pngOf({ihdr(2, 2, 1, 0), filledChunk("PLTE", 9), kGrayIdat, iend()}),
       kFormat + "bad PLTE length"},
      {"an 8-bit grey image with a PLTE", pngOf({kGrayIhdr, plte, kGrayIdat, iend()}),
       kFormat + "PLTE, color type mismatch"},
      {"a 16-bit grey image with a PLTE of 3 entries",
       pngOf({gray16, filledChunk("PLTE", 9), kGrayIdat, iend()}),
       kFormat + "PLTE, color type mismatch"},
      {"a grey image with alpha with a PLTE", pngOf({ihdr(2, 2, 8, 4), plte, kGrayIdat, iend()}),
       kFormat + "PLTE, color type mismatch"},
      {"a wrong PLTE CRC", pngOf({ihdr(2, 2, 8, 3), withBadCrc(plte), kGrayIdat, iend()}),
       kFormat + "invalid checksum"},

      {"grey tRNS of 3 bytes", pngOf({kGrayIhdr, filledChunk("tRNS", 3), kGrayIdat, iend()}),
       kFormat + "bad tRNS length"},
      {"truecolour tRNS of 2 bytes",
       pngOf({ihdr(2, 2, 8, 2), filledChunk("tRNS", 2), rgbIdat, iend()}),
       kFormat + "bad tRNS length"},
      {"indexed tRNS of 257 bytes",
       pngOf({ihdr(2, 2, 8, 3), plte, filledChunk("tRNS", 257), kGrayIdat, iend()}),
       kFormat + "bad tRNS length"},
      {"a truecolour image with alpha with tRNS straight after IHDR",
       pngOf({ihdr(2, 2, 8, 6), filledChunk("tRNS", 6), kGrayIdat, iend()}),
       kFormat + "tRNS, color type mismatch"},
      {"a grey image with alpha with a long tRNS",
       pngOf({ihdr(2, 2, 16, 4), filledChunk("tRNS", 300), kGrayIdat, iend()}),
       kFormat + "tRNS, color type mismatch"},
      {"a wrong tRNS CRC",
       pngOf({kGrayIhdr, withBadCrc(filledChunk("tRNS", 2)), kGrayIdat, iend()}),
       kFormat + "invalid checksum"},

      {"IEND with a data byte", pngOf({kGrayIhdr, kGrayIdat, filledChunk("IEND", 1)}),
       kFormat + "bad IEND length"},
      {"a wrong IEND CRC", pngOf({kGrayIhdr, kGrayIdat, withBadCrc(iend())}),
       kFormat + "invalid checksum"},
      {"no IEND", pngOf({kGrayIhdr, kGrayIdat}), "unexpected EOF"},

      {"a wrong CRC on a skipped chunk",
       pngOf({kGrayIhdr, withBadCrc(filledChunk("prIv", 5)), kGrayIdat, iend()}),
       kFormat + "invalid checksum"},
      {"a skipped chunk of length 2^31", pngOf({kGrayIhdr, chunkHead(0x80000000u, "prIv")}),
       kFormat + "Bad chunk length: 2147483648"},
      {"a skipped chunk of length 2^32 - 1", pngOf({chunkHead(0xFFFFFFFFu, "prIv")}),
       kFormat + "Bad chunk length: 4294967295"},
      {"a skipped chunk of length 2^31 - 1, cut short",
       pngOf({kGrayIhdr, chunkHead(0x7FFFFFFF, "prIv"), Bytes(5000, 0)}), "unexpected EOF"},
      {"an IDAT chunk of length 2^31 after the stream",
       pngOf({kGrayIhdr, kGrayIdat, chunkHead(0x80000000u, "IDAT")}),
       kFormat + "Bad chunk length: 2147483648"},
      {"a wrong CRC on an IDAT chunk after the stream",
       pngOf({kGrayIhdr, kGrayIdat, withBadCrc(filledChunk("IDAT", 3)), iend()}),
       kFormat + "invalid checksum"},

      // Files that decode.
      {"a private chunk before IHDR", pngOf({filledChunk("prIv", 7), kGrayIhdr, kGrayIdat, iend()}),
       "ok"},
      {"an unknown chunk marked critical",
       pngOf({kGrayIhdr, filledChunk("CRIT", 9000), kGrayIdat, iend()}), "ok"},
      {"bytes after IEND", concat({kGood, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}}), "ok"},
  });
}

// ---------------------------------------------------------------------------
// The compressed stream

TEST(PngDecodeTest, ImageDataErrors) {
  const Bytes zhead = {0x78, 0x01};
  const Bytes deflated = rawDeflate(kGrayRaw);
  const uint32_t adler = adlerOf(kGrayRaw);
  const Bytes stream = zlibOf(zhead, deflated, adler);
  const Bytes firstRow = prefix(kGrayRaw, 4);  // a row and a half
  auto file = [](std::initializer_list<Bytes> idats) {
    Bytes out = pngOf({kGrayIhdr});
    for (const Bytes& c : idats) out.insert(out.end(), c.begin(), c.end());
    return concat({out, iend()});
  };
  auto single = [&](const Bytes& data) { return file({idat(data)}); };

  // The rows' deflate data closed by a sync flush, so that the next block
  // header starts on a byte boundary: the block type 3 there is corrupt, and
  // the inflater has taken that byte when it finds out.
  const Bytes synced = rawDeflate(kGrayRaw, /*sync=*/true);
  const Bytes corruptAfterRows = concat({synced, Bytes{0x07}});
  const std::string afterRowsOffset = std::to_string(synced.size() + 1);

  // The stream in a block of its own plus stray bytes up to exactly 4096, and
  // one byte more, which no block has taken.
  const Bytes strayInBlock = concat({stream, Bytes(4096 - stream.size(), 0xEE)});
  const Bytes strayPastBlock = concat({stream, Bytes(4097 - stream.size(), 0xEE)});

  Bytes badIdatCrc = kGood;
  badIdatCrc[kIdatAt + kGrayIdat.size() - 1] ^= 1;  // the stored CRC

  expectOutcomes({
      {"a filter type 5", single(zlibCompress(Bytes{5, 10, 20, 0, 30, 40})),
       kFormat + "bad filter type"},
      {"a filter type 255 on the last row", single(zlibCompress(Bytes{0, 10, 20, 255, 30, 40})),
       kFormat + "bad filter type"},
      {"a zlib header that is not deflate", single(zlibOf({0x79, 0xDA}, deflated, adler)),
       "zlib: invalid header"},
      {"a zlib header that is no multiple of 31", single(zlibOf({0x78, 0x00}, deflated, adler)),
       "zlib: invalid header"},
      {"a window size of 2^23, not examined", single(zlibOf({0xF8, 0x00}, deflated, adler)), "ok"},
      {"the empty preset dictionary", single(zlibOf({0x78, 0x20, 0, 0, 0, 1}, deflated, adler)),
       "ok"},
      {"a preset dictionary", single(zlibOf({0x78, 0x20, 0, 0, 0, 2}, deflated, adler)),
       "zlib: invalid dictionary"},
      {"the zlib header split over two IDAT chunks",
       file({idat(prefix(stream, 1)), idat(suffix(stream, 1))}), "ok"},
      {"the zlib header cut by the end of the file",
       concat({pngOf({kGrayIhdr}), chunkHead(2, "IDAT"), Bytes{0x78}}), "unexpected EOF"},
      {"the dictionary id cut by the end of the file",
       concat({pngOf({kGrayIhdr}), chunkHead(9, "IDAT"), Bytes{0x78, 0x20, 0, 0}}),
       "unexpected EOF"},
      {"the zlib header cut by another chunk", file({idat(prefix(stream, 1))}),
       kFormat + "not enough pixel data"},
      {"no IDAT data at all", file({idat({})}), kFormat + "not enough pixel data"},

      {"deflate block type 3", single(zlibOf(zhead, {0x07, 0, 0}, adler)),
       "flate: corrupt input before offset 1"},
      {"a stored block whose lengths disagree",
       single(zlibOf(zhead, {0x01, 0x06, 0x00, 0x00, 0x00, 1, 2, 3, 4, 5, 6}, adler)),
       "flate: corrupt input before offset 5"},
      {"deflate block type 3 after the empty preset dictionary",
       single(zlibOf({0x78, 0x20, 0, 0, 0, 1}, {0x07, 0, 0}, adler)),
       "flate: corrupt input before offset 1"},
      {"corrupt deflate data after the last row", single(concat({zhead, corruptAfterRows})),
       kFormat + "flate: corrupt input before offset " + afterRowsOffset},

      {"the stream ends before the rows", single(zlibCompress(firstRow)),
       kFormat + "not enough pixel data"},
      {"the stream ends before the rows, with a wrong Adler-32",
       single(zlibOf(zhead, rawDeflate(firstRow), adlerOf(firstRow) + 1)),
       "zlib: invalid checksum"},
      {"a wrong Adler-32 after the rows", single(zlibOf(zhead, deflated, adler ^ 0x100)),
       kFormat + "zlib: invalid checksum"},
      {"decompressed bytes after the last row", single(zlibCompress(concat({kGrayRaw, Bytes{0}}))),
       kFormat + "too much pixel data"},
      {"stray bytes after the stream in its last input block", single(strayInBlock), "ok"},
      {"chunk bytes past the last input block", single(strayPastBlock),
       kFormat + "too much pixel data"},

      {"rows missing when the next chunk is IEND", file({idat(prefix(stream, 5))}),
       kFormat + "not enough pixel data"},
      {"the trailer missing when the next chunk is IEND",
       file({idat(prefix(stream, stream.size() - 4))}), kFormat + "not enough pixel data"},
      {"the trailer in an IDAT chunk of its own",
       file({idat(prefix(stream, stream.size() - 4)), idat(suffix(stream, stream.size() - 4))}),
       "ok"},
      {"a wrong IDAT CRC", badIdatCrc, kFormat + "invalid checksum"},
      {"a wrong CRC on the first of two IDAT chunks",
       file({withBadCrc(idat(prefix(stream, 4))), idat(suffix(stream, 4))}),
       kFormat + "invalid checksum"},
      {"a zero-length IDAT chunk first", file({idat({}), idat(stream)}), "ok"},
      {"a zero-length IDAT chunk between two others",
       file({idat(prefix(stream, 6)), idat({}), idat(suffix(stream, 6))}), "ok"},
      {"an IDAT chunk after the end of the stream",
       file({idat(stream), idat(Bytes{1, 2, 3, 4, 5})}), "ok"},
      {"a file ending right after the last IDAT chunk", pngOf({kGrayIhdr, idat(stream)}),
       "unexpected EOF"},
  });
}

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

TEST(PngDecodeTest, StreamFailureIsReturnedUnchangedWhereverItHappens) {
  const Bytes file = pngOf({kGrayIhdr, filledChunk("prIv", 3), kGrayIdat, iend()});
  for (size_t at = 0; at < file.size(); ++at) {
    FailingReader in(file, at);
    Result<Image> img = DecodePNG(in);
    ASSERT_FALSE(img) << "failing at " << at;
    EXPECT_EQ(img.error().message(), "disk on fire") << "failing at " << at;
  }
  // Nothing after IEND's CRC is read.
  FailingReader in(file, file.size());
  EXPECT_TRUE(DecodePNG(in).ok());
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
TEST(PngDecodeTest, HugeDeclaredImageWithFewBytesFails) {
  struct Huge {
    uint32_t w, h;
    uint8_t depth, colorType, interlace;
  } cases[] = {
      {100000, 100000, 16, 6, 0}, {100000, 100000, 16, 6, 1}, {0x7FFFFFFF, 1, 16, 6, 0},
      {0x7FFFFFFF, 2, 16, 6, 1},  {1, 0x7FFFFFFF, 8, 0, 0},   {100000, 100000, 8, 3, 0},
  };
  Bytes data = zlibCompress(Bytes(3000, 0));
  for (const Huge& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " interlace " << int(c.interlace));
    Bytes before = c.colorType == 3 ? chunk("PLTE", {1, 2, 3}) : Bytes{};
    Bytes file =
        pngOf({ihdr(c.w, c.h, c.depth, c.colorType, c.interlace), before, idat(data), iend()});
    EXPECT_EQ(outcome(file), kFormat + "not enough pixel data");
  }
}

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
      EXPECT_GT(header->DecodedSize(), decoded);
    } else {
      EXPECT_EQ(header->DecodedSize(), decoded);
    }
  }
}

}  // namespace
}  // namespace quillmere
