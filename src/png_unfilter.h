// Undoing the five filter types of PNG rows, for the row decoder in
// png_rows.cc (and its tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// The wide loops need SSE2 and 64-bit moves between general and SSE
// registers: every x86-64 processor has them.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(_M_X64))
#define QUILLMERE_UNFILTER_SSE2 1
#include <emmintrin.h>
#endif

namespace quillmere::pngdec {

// B is the bytes of one pixel for filtering (1, 2, 3, 4, 6 or 8). cur and
// prev point past the filter byte; prev is null for the first row of an image
// or pass, whose row above counts as zeros. A row holds at least one pixel:
// n >= B; pixels of 3 bytes or more are whole bytes, so n is then a multiple
// of B, and the wide loops take a pixel a step.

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

#if QUILLMERE_UNFILTER_SSE2
// The B bytes of a pixel, first byte lowest (x86-64 is little-endian), put
// together in a general register: assembled in memory from narrower pieces
// and read back at once, they would stall store forwarding.
template <size_t B>
inline uint64_t loadPixel(const uint8_t* p) {
  if constexpr (B == 3) {
    uint16_t head;
    std::memcpy(&head, p, 2);
    return head | uint64_t(p[2]) << 16;
  } else if constexpr (B == 4) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  } else if constexpr (B == 6) {
    uint32_t head;
    uint16_t tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + 4, 2);
    return head | uint64_t(tail) << 32;
  } else {
    static_assert(B == 8);
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
}

// The B bytes at p in the low bytes of an SSE2 register.
template <size_t B>
inline __m128i loadPixelBytes(const uint8_t* p) {
  return _mm_cvtsi64_si128(int64_t(loadPixel<B>(p)));
}

// Stores exactly B bytes, in pieces taken from a general register: a copy of
// B bytes out of a 64-bit variable would go by way of the stack.
template <size_t B>
inline void storePixelBytes(uint8_t* p, __m128i v) {
  if constexpr (B == 3) {
    const uint32_t bytes = uint32_t(_mm_cvtsi128_si32(v));
    const uint16_t head = uint16_t(bytes);
    std::memcpy(p, &head, 2);
    p[2] = uint8_t(bytes >> 16);
  } else if constexpr (B == 4) {
    const uint32_t bytes = uint32_t(_mm_cvtsi128_si32(v));
    std::memcpy(p, &bytes, 4);
  } else if constexpr (B == 6) {
    const uint64_t bytes = uint64_t(_mm_cvtsi128_si64(v));
    const uint32_t head = uint32_t(bytes);
    const uint16_t tail = uint16_t(bytes >> 32);
    std::memcpy(p, &head, 4);
    std::memcpy(p + 4, &tail, 2);
  } else {
    static_assert(B == 8);
    const uint64_t bytes = uint64_t(_mm_cvtsi128_si64(v));
    std::memcpy(p, &bytes, 8);
  }
}

// Paeth for pixels of 3 to 8 bytes, with one pixel's bytes in the 16-bit
// lanes of an SSE2 register: the predictor is worked out for all of them at
// once, in the same threshold form as paethPredictor. Loads and stores take
// exactly B bytes, so nothing outside the row is touched.
template <size_t B>
inline void unfilterPaethWide(uint8_t* cur, const uint8_t* prev, size_t n) {
  static_assert(B >= 3 && B <= 8);
  const __m128i zero = _mm_setzero_si128();
  const __m128i lowByte = _mm_set1_epi16(0xFF);
  auto load = [&](const uint8_t* p) { return _mm_unpacklo_epi8(loadPixelBytes<B>(p), zero); };
  auto select = [](__m128i mask, __m128i ifSet, __m128i ifClear) {
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
  };
  // Zeros to the left of the first pixel: there the predictor is the one
  // above, as the threshold form gives for a = c = 0.
  __m128i a = zero, c = zero;
  for (size_t i = 0; i < n; i += B) {
    __m128i b = load(prev + i);
    __m128i lo = _mm_min_epi16(a, b);
    __m128i hi = _mm_max_epi16(a, b);
    __m128i threshold = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(c, c), c), _mm_add_epi16(a, b));
    __m128i nearer = select(_mm_cmpgt_epi16(hi, threshold), c, lo);
    __m128i pred = select(_mm_cmpgt_epi16(threshold, lo), nearer, hi);
    a = _mm_and_si128(_mm_add_epi16(load(cur + i), pred), lowByte);
    c = b;
    storePixelBytes<B>(cur + i, _mm_packus_epi16(a, a));
  }
}
#endif

template <size_t B>
inline void unfilterSub(uint8_t* cur, size_t n) {
#if QUILLMERE_UNFILTER_SSE2
  if constexpr (B >= 3) {
    // The left pixel stays in a register: the byte-wise loop would wait on
    // each byte it stored to load it again B bytes later.
    __m128i left = _mm_setzero_si128();
    for (size_t i = 0; i < n; i += B) {
      left = _mm_add_epi8(left, loadPixelBytes<B>(cur + i));
      storePixelBytes<B>(cur + i, left);
    }
    return;
  }
#endif
  for (size_t i = B; i < n; ++i) cur[i] = uint8_t(cur[i] + cur[i - B]);
}

inline void unfilterUp(uint8_t* cur, const uint8_t* prev, size_t n) {
  for (size_t i = 0; i < n; ++i) cur[i] = uint8_t(cur[i] + prev[i]);
}

template <size_t B>
inline void unfilterAverage(uint8_t* cur, const uint8_t* prev, size_t n) {
#if QUILLMERE_UNFILTER_SSE2
  if constexpr (B >= 3) {
    // floor((a + b) / 2) byte by byte: the rounded-up average, less 1 where
    // a + b is odd. Zeros above the first row, and left of the first pixel.
    const __m128i one = _mm_set1_epi8(1);
    __m128i left = _mm_setzero_si128();
    for (size_t i = 0; i < n; i += B) {
      const __m128i above = prev == nullptr ? _mm_setzero_si128() : loadPixelBytes<B>(prev + i);
      const __m128i odd = _mm_and_si128(_mm_xor_si128(left, above), one);
      const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(left, above), odd);
      left = _mm_add_epi8(loadPixelBytes<B>(cur + i), mean);
      storePixelBytes<B>(cur + i, left);
    }
    return;
  }
#endif
  if (prev == nullptr) {  // zeros above: half the left neighbour
    for (size_t i = B; i < n; ++i) cur[i] = uint8_t(cur[i] + (cur[i - B] >> 1));
    return;
  }
  for (size_t i = 0; i < B; ++i) cur[i] = uint8_t(cur[i] + (prev[i] >> 1));
  for (size_t i = B; i < n; ++i) cur[i] = uint8_t(cur[i] + ((unsigned(cur[i - B]) + prev[i]) >> 1));
}

template <size_t B>
inline void unfilterPaeth(uint8_t* cur, const uint8_t* prev, size_t n) {
  // With zeros above, the predictor is always the left neighbour; with zeros
  // to the left, the one above.
  if (prev == nullptr) return unfilterSub<B>(cur, n);
#if QUILLMERE_UNFILTER_SSE2
  if constexpr (B >= 3) return unfilterPaethWide<B>(cur, prev, n);
#endif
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
inline bool unfilter(size_t pixelBytes, uint8_t type, uint8_t* cur, const uint8_t* prev, size_t n) {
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
