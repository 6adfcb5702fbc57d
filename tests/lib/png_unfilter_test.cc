#include "png_unfilter.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

}  // namespace
}  // namespace quillmere::pngdec
