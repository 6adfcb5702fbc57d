#include "png_unfilter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "png_samples.h"

namespace quillmere::pngdec {
namespace {

// The predictor as the PNG standard defines it.
int standardPaeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

TEST(PngUnfilterTest, PaethPredictorEqualsTheStandardsForEveryInput) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      for (int c = 0; c < 256; ++c) {
        if (paethPredictor(a, b, c) != standardPaeth(a, b, c)) {
          FAIL() << "a " << a << ", b " << b << ", c " << c;
        }
      }
    }
  }
}

// The standard's definition, byte by byte, with zeros above and to the left.
void standardUnfilter(int type, std::vector<uint8_t>& cur, const std::vector<uint8_t>* prev,
                      size_t pixelBytes) {
  for (size_t i = 0; i < cur.size(); ++i) {
    int a = i >= pixelBytes ? cur[i - pixelBytes] : 0;
    int b = prev != nullptr ? (*prev)[i] : 0;
    int c = prev != nullptr && i >= pixelBytes ? (*prev)[i - pixelBytes] : 0;
    int pred = type == 0   ? 0
               : type == 1 ? a
               : type == 2 ? b
               : type == 3 ? (a + b) / 2
                           : standardPaeth(a, b, c);
    cur[i] = uint8_t(cur[i] + pred);
  }
}

// Every filter type for every pixel size, on rows of one pixel and more,
// with and without a row above; bytes of 0 and 255 are frequent, so that
// sums wrap and averages of odd sums round down.
TEST(PngUnfilterTest, EveryTypeAndPixelSizeEqualsTheStandard) {
  std::mt19937 rng(9);
  auto byte = [&] {
    uint32_t r = rng() % 4;
    return uint8_t(r == 0 ? 0 : r == 1 ? 255 : rng());
  };
  for (size_t pixelBytes : {1, 2, 3, 4, 6, 8}) {
    for (size_t pixels : {1, 2, 3, 5, 16, 33}) {
      for (int type = 1; type <= 4; ++type) {
        for (bool first : {true, false}) {
          SCOPED_TRACE(::testing::Message()
                       << pixelBytes << " bytes, " << pixels << " pixels, type " << type
                       << (first ? ", first" : ""));
          const size_t n = pixelBytes * pixels;
          std::vector<uint8_t> cur(n), above(n);
          for (uint8_t& v : cur) v = byte();
          for (uint8_t& v : above) v = byte();
          std::vector<uint8_t> want = cur;
          standardUnfilter(type, want, first ? nullptr : &above, pixelBytes);
          ASSERT_TRUE(
              unfilter(pixelBytes, uint8_t(type), cur.data(), first ? nullptr : above.data(), n));
          EXPECT_EQ(cur, want);
        }
      }
    }
  }
}

// RGB rows unfiltered straight into four-byte pixels: as unfiltering the row
// and then adding a fourth byte of 255, for every filter type and at every
// width about the steps of four pixels, whatever the fourth bytes above hold.
TEST(PngUnfilterTest, RgbRowsIntoFourBytePixelsEqualTheStandard) {
  std::mt19937 rng(10);
  auto byte = [&] {
    uint32_t r = rng() % 4;
    return uint8_t(r == 0 ? 0 : r == 1 ? 255 : rng());
  };
  for (size_t pixels : {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 33}) {
    for (int type = 0; type <= 4; ++type) {
      for (bool first : {true, false}) {
        SCOPED_TRACE(::testing::Message()
                     << pixels << " pixels, type " << type << (first ? ", first" : ""));
        std::vector<uint8_t> cur(3 * pixels), above(3 * pixels);
        for (uint8_t& v : cur) v = byte();
        for (uint8_t& v : above) v = byte();
        std::vector<uint8_t> want = cur;
        standardUnfilter(type, want, first ? nullptr : &above, 3);
        std::vector<uint8_t> want4, above4;
        for (size_t x = 0; x < pixels; ++x) {
          want4.insert(want4.end(), {want[3 * x], want[3 * x + 1], want[3 * x + 2], 255});
          above4.insert(above4.end(), {above[3 * x], above[3 * x + 1], above[3 * x + 2], byte()});
        }
        std::vector<uint8_t> out(4 * pixels);
        ASSERT_TRUE(unfilterRgbToRgba(uint8_t(type), cur.data(), first ? nullptr : above4.data(),
                                      out.data(), pixels));
        EXPECT_EQ(out, want4);
      }
    }
  }
  uint8_t pixel[4] = {};
  EXPECT_FALSE(unfilterRgbToRgba(5, pixel, nullptr, pixel, 1));
}

}  // namespace
}  // namespace quillmere::pngdec
