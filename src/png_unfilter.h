// Undoing the five filter types of PNG rows, for the row decoder in
// png_idat.cc (and its tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace quillmere::pngdec {

// B is the bytes of one pixel for filtering (1, 2, 3, 4, 6 or 8). cur and prev point past the filter
// byte; prev is null for the first row of an image or pass, whose row above
// counts as zeros. A row holds at least one pixel: n >= B.

template <size_t B>
inline void unfilterSub(uint8_t* cur, size_t n) {
  for (size_t i = B; i < n; ++i) cur[i] = uint8_t(cur[i] + cur[i - B]);
}

inline void unfilterUp(uint8_t* cur, const uint8_t* prev, size_t n) {
  for (size_t i = 0; i < n; ++i) cur[i] = uint8_t(cur[i] + prev[i]);
}

template <size_t B>
inline void unfilterAverage(uint8_t* cur, const uint8_t* prev, size_t n) {
  if (prev == nullptr) {  // zeros above: half the left neighbour
    for (size_t i = B; i < n; ++i) cur[i] = uint8_t(cur[i] + (cur[i - B] >> 1));
    return;
  }
  for (size_t i = 0; i < B; ++i) cur[i] = uint8_t(cur[i] + (prev[i] >> 1));
  for (size_t i = B; i < n; ++i) cur[i] = uint8_t(cur[i] + ((unsigned(cur[i - B]) + prev[i]) >> 1));
}

// The Paeth predictor of the PNG standard: of a (left), b (above) and c
// (upper left), the one nearest to a + b - c, preferring a, then b. Written
// here in an equivalent form (checked for all 2^24 inputs by the tests) with
// a short dependency chain and no branch: the choice is data-dependent and a
// branch would mispredict often. With lo and hi the smaller and larger of a
// and b, the prediction is hi when c lies far enough below them, lo when it
// lies far enough above, and c itself in between.
inline int paethPredictor(int a, int b, int c) {
  int lo = a < b ? a : b;
  int hi = a < b ? b : a;
  int threshold = 3 * c - (a + b);
  int nearer = hi <= threshold ? lo : c;
  return threshold <= lo ? hi : nearer;
}

template <size_t B>
inline void unfilterPaeth(uint8_t* cur, const uint8_t* prev, size_t n) {
  // With zeros above, the predictor is always the left neighbour; with zeros
  // to the left, the one above.
  if (prev == nullptr) return unfilterSub<B>(cur, n);
  for (size_t i = 0; i < B; ++i) cur[i] = uint8_t(cur[i] + prev[i]);
  for (size_t i = B; i < n; ++i) {
    cur[i] = uint8_t(cur[i] + paethPredictor(cur[i - B], prev[i], prev[i - B]));
  }
}

template <size_t B>
inline bool unfilterAs(uint8_t type, uint8_t* cur, const uint8_t* prev, size_t n) {
  switch (type) {
    case 0:
      return true;
    case 1:
      unfilterSub<B>(cur, n);
      return true;
    case 2:
      if (prev != nullptr) unfilterUp(cur, prev, n);
      return true;
    case 3:
      unfilterAverage<B>(cur, prev, n);
      return true;
    case 4:
      unfilterPaeth<B>(cur, prev, n);
      return true;
    default:
      return false;
  }
}

// Undoes filter type `type` on a row of n bytes; false for a type above 4.
inline bool unfilter(size_t pixelBytes, uint8_t type, uint8_t* cur, const uint8_t* prev,
                     size_t n) {
  switch (pixelBytes) {
    case 1:
      return unfilterAs<1>(type, cur, prev, n);
    case 2:
      return unfilterAs<2>(type, cur, prev, n);
    case 3:
      return unfilterAs<3>(type, cur, prev, n);
    case 4:
      return unfilterAs<4>(type, cur, prev, n);
    case 6:
      return unfilterAs<6>(type, cur, prev, n);
    default:
      return unfilterAs<8>(type, cur, prev, n);
  }
}

}  // namespace quillmere::pngdec
