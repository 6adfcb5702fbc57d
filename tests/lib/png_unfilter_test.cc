#include "png_unfilter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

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
    int pred = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : standardPaeth(a, b, c);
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

}  // namespace
}  // namespace quillmere::pngdec
