#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "png_builder.h"
#include "png_palette.h"
#include "quillmere/png.h"

namespace quillmere {
namespace {

using test::Bytes;
using test::readBE32;

struct Chunk {
  std::string type;
  Bytes data;
  size_t offset;  // of the length field
};

// Splits a written file into its chunks, checking every CRC on the way.
std::vector<Chunk> chunksOf(const Bytes& file) {
  std::vector<Chunk> chunks;
  size_t pos = 8;
  while (pos + 12 <= file.size()) {
    uint32_t len = readBE32(&file[pos]);
    if (pos + 12 + len > file.size()) break;
    Chunk c{std::string(file.begin() + pos + 4, file.begin() + pos + 8),
            Bytes(file.begin() + pos + 8, file.begin() + pos + 8 + len), pos};
    EXPECT_EQ(readBE32(&file[pos + 8 + len]),
              test::crc32Of(std::span(file).subspan(pos + 4, 4 + len)))
        << "CRC of " << c.type;
    chunks.push_back(std::move(c));
    pos += 12 + len;
  }
  EXPECT_EQ(pos, file.size()) << "bytes after the last whole chunk";
  return chunks;
}

// The compressed stream: the IDAT chunks' data joined.
Bytes idatStream(const std::vector<Chunk>& chunks) {
  Bytes stream;
  for (const Chunk& c : chunks) {
    if (c.type == "IDAT") stream.insert(stream.end(), c.data.begin(), c.data.end());
  }
  return stream;
}

// What libdeflate makes of the bytes at level 6, in its zlib wrapper.
Bytes libdeflateCompressed(const Bytes& raw) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  Bytes out(libdeflate_zlib_compress_bound(c, raw.size()));
  out.resize(libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  EXPECT_FALSE(out.empty());
  return out;
}

// The image data, inflated with zlib itself from the IDAT chunks joined.
Bytes inflateIdat(const std::vector<Chunk>& chunks) {
  Bytes stream = idatStream(chunks);
  Bytes out(1 << 20);
  uLongf size = uLongf(out.size());
  EXPECT_EQ(uncompress(out.data(), &size, stream.data(), uLong(stream.size())), Z_OK);
  out.resize(size);
  return out;
}

const Chunk* find(const std::vector<Chunk>& chunks, const std::string& type) {
  for (const Chunk& c : chunks) {
    if (c.type == type) return &c;
  }
  return nullptr;
}

Bytes encode(const PalettedImage& img) {
  MemoryWriter out;
  Error err = EncodePNG(out, img);
  EXPECT_FALSE(err) << err.message();
  return out.bytes();
}

PalettedImage solid(int32_t width, int32_t height, std::vector<PaletteColor> palette,
                    uint8_t index = 0) {
  return {width, height, std::vector<uint8_t>(size_t(width) * height, index), std::move(palette)};
}

// Palettes of the conversion: a colour and 16 transparent-black fillers.
std::vector<PaletteColor> withFillers(std::vector<PaletteColor> palette) {
  while (palette.size() < 17) palette.push_back({0, 0, 0, 0});
  return palette;
}

TEST(PngEncodeTest, LayoutOfAOneColourImage) {
  PalettedImage img = solid(3, 2, withFillers({{10, 20, 30, 255}}));
  const Bytes file = encode(img);

  const Bytes head = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00,
                      0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0,    0,    0,    3,
                      0,    0,    0,    2,    0x08, 0x03, 0x00, 0x00, 0x00};
  ASSERT_GE(file.size(), head.size() + 12);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + head.size()), head);
  const Bytes iend = {0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(Bytes(file.end() - 12, file.end()), iend);

  std::vector<Chunk> chunks = chunksOf(file);
  std::vector<std::string> types;
  for (const Chunk& c : chunks) types.push_back(c.type);
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));

  ASSERT_EQ(chunks[1].offset, 33u);
  Bytes plte(51, 0);
  plte[0] = 10, plte[1] = 20, plte[2] = 30;
  EXPECT_EQ(chunks[1].data, plte);
  ASSERT_EQ(chunks[2].offset, 33u + 12 + 51);
  Bytes trns(17, 0);
  trns[0] = 255;
  EXPECT_EQ(chunks[2].data, trns);

  ASSERT_GE(chunks[3].data.size(), 2u);
  EXPECT_EQ(chunks[3].data[0], 0x78);
  EXPECT_EQ(chunks[3].data[1], 0x9C);
  EXPECT_EQ(inflateIdat(chunks), (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(PngEncodeTest, RowsAreUnfilteredIndicesAtDepth8) {
  PalettedImage img = solid(300, 7, withFillers({{0, 0, 0, 255}}));
  for (size_t i = 0; i < img.pix.size(); ++i) img.pix[i] = uint8_t(i * 7 % 17);
  std::vector<Chunk> chunks = chunksOf(encode(img));
  Bytes raw = inflateIdat(chunks);
  ASSERT_EQ(raw.size(), 7u * 301);
  EXPECT_EQ(idatStream(chunks), libdeflateCompressed(raw));
  for (int y = 0; y < 7; ++y) {
    SCOPED_TRACE(y);
    EXPECT_EQ(raw[y * 301], 0) << "filter byte";
    EXPECT_TRUE(std::equal(img.pix.begin() + y * 300, img.pix.begin() + (y + 1) * 300,
                           raw.begin() + y * 301 + 1));
  }
}

// Each palette entry's stored form and what a decoder reads back from it.
TEST(PngEncodeTest, StoredFormOfAnEntry) {
  struct Case {
    Color read;
    StoredEntry stored;
    Color readBack;
  } cases[] = {
      // Opaque: the high bytes, even of a read that is not 8-bit exact.
      {{10 * 257, 20 * 257, 30 * 257, 0xFFFF}, {10, 20, 30, 255}, {2570, 5140, 7710, 0xFFFF}},
      {{0x12FF, 0x3400, 0xFFFF, 0xFFFF}, {0x12, 0x34, 0xFF, 255}, {0x1212, 0x3434, 0xFFFF, 0xFFFF}},
      {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      // floor(floor(64 x 257 x 65535 / (128 x 257)) / 256) = 127, not 128, and
      // that reads back as floor(127 x 257 x 128 / 255) = 16383, not 64 x 257.
      {{64 * 257, 0, 0, 128 * 257}, {127, 0, 0, 128}, {16383, 0, 0, 128 * 257}},
      {{128 * 257, 128 * 257, 128 * 257, 128 * 257},
       {255, 255, 255, 128},
       {128 * 257, 128 * 257, 128 * 257, 128 * 257}},
      // (1, 1, 1, 2) is stored as 127 at alpha 2 and reads back brighter.
      {{257, 257, 257, 514}, {127, 127, 127, 2}, {255, 255, 255, 514}},
      // An alpha below 256 keeps no alpha byte.
      {{50, 50, 50, 100}, {127, 127, 127, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.read.r << "," << c.read.a);
    EXPECT_EQ(toStoredEntry(c.read), c.stored);
    EXPECT_EQ(readStoredEntry(c.stored), c.readBack);
  }
}

// PLTE holds the stored colour of every entry; tRNS runs up to the last entry
// that is not opaque and is left out when there is none.
TEST(PngEncodeTest, PaletteAndTransparencyChunks) {
  struct Case {
    const char* name;
    std::vector<PaletteColor> palette;
    Bytes plte;
    Bytes trns;  // empty: no tRNS chunk
  } cases[] = {
      {"semi-transparent entries",
       {{64, 0, 0, 128}, {0, 0, 0, 0}, {1, 2, 3, 255}},
       {127, 0, 0, 0, 0, 0, 1, 2, 3},
       {128, 0}},
      {"only entry 1 not opaque",
       {{9, 9, 9, 255}, {64, 64, 64, 128}, {1, 1, 1, 255}, {2, 2, 2, 255}},
       {9, 9, 9, 127, 127, 127, 1, 1, 1, 2, 2, 2},
       {255, 128}},
      {"all opaque", {{1, 2, 3, 255}, {4, 5, 6, 255}}, {1, 2, 3, 4, 5, 6}, {}},
      {"straight entries as they are, a colour under alpha 0 among them",
       {PaletteColor::fromStored(255, 0, 255, 0),
        PaletteColor::fromStored(100, 0, 0, 128),
        {1, 2, 3, 255}},
       {255, 0, 255, 100, 0, 0, 1, 2, 3},
       {0, 128}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PaletteColor> palette = c.palette;
    // 17 or more entries, as the conversion hands over: opaque fillers keep
    // tRNS as it is.
    while (palette.size() < 17) palette.push_back({7, 7, 7, 255});
    for (size_t i = c.palette.size(); i < 17; ++i) c.plte.insert(c.plte.end(), {7, 7, 7});
    std::vector<Chunk> chunks = chunksOf(encode(solid(2, 2, palette)));
    const Chunk* plte = find(chunks, "PLTE");
    ASSERT_NE(plte, nullptr);
    EXPECT_EQ(plte->data, c.plte);
    const Chunk* trns = find(chunks, "tRNS");
    if (c.trns.empty()) {
      EXPECT_EQ(trns, nullptr);
    } else {
      ASSERT_NE(trns, nullptr);
      EXPECT_EQ(trns->data, c.trns);
    }
  }
}

// The writer also serves small palettes: indices packed from the top bits,
// each row padded with zero bits.
TEST(PngEncodeTest, BitDepthFollowsThePaletteSize) {
  struct Case {
    size_t paletteLen;
    uint8_t depth;
    std::vector<uint8_t> indices;  // one row
    Bytes row;                     // filter byte and packed indices
  } cases[] = {
      {1, 1, {0, 0, 0}, {0, 0x00}},
      {2, 1, {1, 0, 1, 1, 0, 0, 0, 0, 1}, {0, 0b10110000, 0b10000000}},
      {4, 2, {3, 2, 1, 0, 3}, {0, 0b11100100, 0b11000000}},
      {16, 4, {0xA, 0x5, 0xF}, {0, 0xA5, 0xF0}},
      {17, 8, {16, 0, 3}, {0, 16, 0, 3}},
      {256, 8, {255, 128}, {0, 255, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paletteLen);
    PalettedImage img{int32_t(c.indices.size()), 2, c.indices,
                      std::vector<PaletteColor>(c.paletteLen, {1, 2, 3, 255})};
    img.pix.insert(img.pix.end(), c.indices.begin(), c.indices.end());
    const Bytes file = encode(img);
    ASSERT_GT(file.size(), 28u);
    EXPECT_EQ(file[24], c.depth);
    EXPECT_EQ(file[25], 3);
    Bytes twoRows = c.row;
    twoRows.insert(twoRows.end(), c.row.begin(), c.row.end());
    EXPECT_EQ(inflateIdat(chunksOf(file)), twoRows);
  }
}

// Every IDAT chunk but the last holds exactly 32768 bytes.
TEST(PngEncodeTest, IdatChunksAreSplitAt32768Bytes) {
  // Random indices barely compress: a stream a little over 2 x 32768 bytes.
  PalettedImage img = solid(256, 260, std::vector<PaletteColor>(256, {1, 1, 1, 255}));
  std::mt19937 rng(7);
  for (uint8_t& i : img.pix) i = uint8_t(rng());
  std::vector<Chunk> chunks = chunksOf(encode(img));
  std::vector<size_t> idat;
  for (const Chunk& c : chunks) {
    if (c.type == "IDAT") idat.push_back(c.data.size());
  }
  ASSERT_EQ(idat.size(), 3u);
  EXPECT_EQ(idat[0], 32768u);
  EXPECT_EQ(idat[1], 32768u);
  EXPECT_GT(idat[2], 0u);
  EXPECT_LT(idat[2], 32768u);
  Bytes raw = inflateIdat(chunks);
  ASSERT_EQ(raw.size(), 260u * 257);
  // Byte for byte libdeflate's stream at level 6, header and trailer too.
  EXPECT_EQ(idatStream(chunks), libdeflateCompressed(raw));
  for (int y = 0; y < 260; ++y) {
    ASSERT_EQ(raw[y * 257], 0);
    ASSERT_TRUE(std::equal(img.pix.begin() + y * 256, img.pix.begin() + (y + 1) * 256,
                           raw.begin() + y * 257 + 1));
  }
}

TEST(PngEncodeTest, RefusesBadSizesAndPalettes) {
  struct Case {
    PalettedImage img;
    const char* message;
    size_t written;  // bytes in the sink afterwards
  } cases[] = {
      {solid(0, 0, withFillers({})), "png: invalid format: invalid image size: 0x0", 0},
      {{5, -3, {}, withFillers({})}, "png: invalid format: invalid image size: 5x-3", 0},
      {{-1, 4, {}, withFillers({})}, "png: invalid format: invalid image size: -1x4", 0},
      // Signature and IHDR stay in the sink.
      {solid(2, 2, {}), "png: invalid format: bad palette length: 0", 33},
      {solid(2, 2, std::vector<PaletteColor>(257)), "png: invalid format: bad palette length: 257",
       33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    MemoryWriter out;
    Error err = EncodePNG(out, c.img);
    EXPECT_EQ(err.message(), c.message);
    EXPECT_EQ(out.bytes().size(), c.written);
  }
  // Fewer indices than the bounds need are refused before anything is read.
  MemoryWriter out;
  Error err = EncodePNG(out, {4, 4, std::vector<uint8_t>(15), withFillers({})});
  EXPECT_TRUE(err);
  EXPECT_TRUE(out.bytes().empty());
}

// A sink that fails at its nth write and records what it accepted before.
class FailingWriter final : public ByteWriter {
 public:
  explicit FailingWriter(int failAt) : failAt_(failAt) {}
  Error write(const uint8_t* data, size_t n) override {
    if (++writes_ >= failAt_) return Error::plain("write out.png: no space left on device");
    bytes_.insert(bytes_.end(), data, data + n);
    return {};
  }
  int writes() const { return writes_; }
  const Bytes& bytes() const { return bytes_; }

 private:
  int failAt_;
  int writes_ = 0;
  Bytes bytes_;
};

TEST(PngEncodeTest, SinkFailureIsReturnedUnchanged) {
  PalettedImage img = solid(256, 300, withFillers({{0, 0, 0, 0}, {5, 5, 5, 255}}));
  std::mt19937 rng(3);
  for (uint8_t& i : img.pix) i = uint8_t(rng() % 17);  // several IDAT chunks
  const Bytes whole = encode(img);
  FailingWriter never(1 << 30);
  ASSERT_FALSE(EncodePNG(never, img));
  ASSERT_GT(never.writes(), 6);  // signature, IHDR, PLTE, tRNS, IDAT x 2+, IEND

  for (int n = 1; n <= never.writes(); ++n) {
    SCOPED_TRACE(n);
    FailingWriter sink(n);
    Error err = EncodePNG(sink, img);
    EXPECT_TRUE(err.is(ErrKind::Plain));
    EXPECT_EQ(err.message(), "write out.png: no space left on device");
    EXPECT_EQ(sink.writes(), n) << "a write after the failure";
    EXPECT_TRUE(std::equal(sink.bytes().begin(), sink.bytes().end(), whole.begin()));
  }
}

}  // namespace
}  // namespace quillmere
