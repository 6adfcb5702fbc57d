#include "quillmere/image.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillmere {
namespace {

// One pixel of each kind, stored as given, against its read.
TEST(ImageTest, PixelReadOfEachKind) {
  struct Case {
    ImageKind kind;
    std::vector<uint8_t> stored;
    Color read;
  } cases[] = {
      {ImageKind::Gray8, {0x12}, {0x1212, 0x1212, 0x1212, 0xFFFF}},
      {ImageKind::Gray16, {0x12, 0x34}, {0x1234, 0x1234, 0x1234, 0xFFFF}},
      {ImageKind::RGBA8, {1, 2, 3, 4}, {257, 514, 771, 1028}},
      // White at alpha 128: floor(255 x 257 x 128 / 255) = 128 x 257.
      {ImageKind::NRGBA8, {255, 255, 255, 128}, {32896, 32896, 32896, 32896}},
      // Red 100 at alpha 128: floor(100 x 257 x 128 / 255) = 12900 (0x3264).
      {ImageKind::NRGBA8, {100, 0, 0, 128}, {12900, 0, 0, 32896}},
      {ImageKind::NRGBA8, {9, 9, 9, 0}, {0, 0, 0, 0}},
      {ImageKind::RGBA16, {1, 2, 3, 4, 5, 6, 7, 8}, {0x0102, 0x0304, 0x0506, 0x0708}},
      // floor(32768 x 514 / 65535) = 257.
      {ImageKind::NRGBA16, {0x80, 0, 0x80, 0, 0x80, 0, 0x02, 0x02}, {257, 257, 257, 514}},
      {ImageKind::NRGBA16, {0xFF, 0xFF, 0, 0, 0x12, 0x34, 0xFF, 0xFF}, {0xFFFF, 0, 0x1234, 0xFFFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.kind));
    Image img(c.kind, 1, 1);
    ASSERT_TRUE(img.ensureRows(1, true));
    ASSERT_EQ(img.stride(), c.stored.size());
    std::copy(c.stored.begin(), c.stored.end(), img.row(0));
    EXPECT_EQ(img.at(0, 0), c.read);
    Color row[1];
    img.readRow(0, row);
    EXPECT_EQ(row[0], c.read);
  }
}

// Row reads take a faster path than single reads; both must agree with the
// formulas for every 8-bit sample and alpha, and at any row length.
TEST(ImageTest, RowReadsOfEvery8BitSampleAndAlpha) {
  for (ImageKind kind : {ImageKind::RGBA8, ImageKind::NRGBA8}) {
    SCOPED_TRACE(int(kind));
    const int32_t width = 256 * 256 + 3;
    Image img(kind, width, 1);
    ASSERT_TRUE(img.ensureRows(1, true));
    for (int32_t x = 0; x < width; ++x) {
      uint8_t c = uint8_t(x), a = uint8_t(x >> 8);
      uint8_t* p = img.row(0) + 4 * x;
      p[0] = c, p[1] = uint8_t(255 - c), p[2] = uint8_t(c ^ 0x5A), p[3] = a;
    }
    std::vector<Color> row(width);
    for (int32_t start : {0, 1, 2, 3}) {
      img.readPixels(start, 0, width - start, row.data());
      for (int32_t x = start; x < width; ++x) {
        const uint8_t* p = img.row(0) + 4 * x;
        auto read = [&](uint32_t c) {
          return uint16_t(kind == ImageKind::RGBA8 ? c * 257 : c * 257 * p[3] / 255);
        };
        Color want{read(p[0]), read(p[1]), read(p[2]), uint16_t(p[3] * 257)};
        ASSERT_EQ(row[x - start], want) << "x " << x << " from " << start;
        if (x % 4099 == 0) {
          ASSERT_EQ(img.at(x, 0), want);
        }
      }
    }
  }
}

TEST(ImageTest, PalettedReadsItsEntry) {
  Image img(ImageKind::Paletted, 2, 1);
  ASSERT_TRUE(img.ensureRows(1, true));
  img.palette() = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  img.row(0)[1] = 1;
  EXPECT_EQ(img.at(0, 0), (Color{1, 2, 3, 4}));
  EXPECT_EQ(img.at(1, 0), (Color{5, 6, 7, 8}));

  PalettedImage p{1, 1, {0}, {{64, 0, 0, 128}}};
  EXPECT_EQ(p.at(0, 0), (Color{64 * 257, 0, 0, 128 * 257}));
}

TEST(ImageTest, RowsAreAllocatedOnDemandAndNeverPastTheHeight) {
  // A header may declare a huge image; nothing is allocated until asked for.
  Image huge(ImageKind::NRGBA16, 100000, 100000);
  EXPECT_EQ(huge.rowsAllocated(), 0);
  Image img(ImageKind::Gray8, 3, 5);
  ASSERT_TRUE(img.ensureRows(2, true));
  EXPECT_GE(img.rowsAllocated(), 2);
  ASSERT_TRUE(img.ensureRows(100, true));
  EXPECT_EQ(img.rowsAllocated(), 5);
  EXPECT_EQ(img.row(4)[2], 0);
}

// A buffer keeps its bytes as it grows from the C heap into a large block,
// as the large block grows, and when it is moved.
TEST(ByteBufferTest, KeepsItsContentsAcrossEveryKindOfGrowth) {
  auto pattern = [](size_t i) { return uint8_t(i * 2654435761u >> 13); };
  auto expectPattern = [&](const ByteBuffer& buf, size_t from, size_t to) {
    if (to == from) return;
    for (size_t i = from; i < to; i += 4093) ASSERT_EQ(buf.data()[i], pattern(i)) << i;
    ASSERT_EQ(buf.data()[to - 1], pattern(to - 1));
  };
  ByteBuffer buf;
  size_t filled = 0;
  for (size_t size : {size_t{1000}, size_t{1} << 20, size_t{40} << 20, size_t{70} << 20}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(buf.resize(size, true));
    ASSERT_EQ(buf.size(), size);
    expectPattern(buf, 0, filled);
    for (size_t i = filled; i < size; i += 4093) ASSERT_EQ(buf.data()[i], 0) << i;
    ASSERT_EQ(buf.data()[size - 1], 0);
    for (size_t i = filled; i < size; ++i) buf.data()[i] = pattern(i);
    filled = size;
  }
  // Shrinking keeps the block; growing again within it keeps the bytes.
  ASSERT_TRUE(buf.resize(10));
  ASSERT_TRUE(buf.resize(filled));
  expectPattern(buf, 0, filled);
  ByteBuffer moved(std::move(buf));
  EXPECT_EQ(buf.size(), 0u);
  expectPattern(moved, 0, filled);
  buf = std::move(moved);
  expectPattern(buf, 0, filled);
}

}  // namespace
}  // namespace quillmere
