#include "adler32.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmere {
namespace {

constexpr uint32_t kBase = 65521;  // the largest prime below 2^16
// The most bytes after which the sums, starting below kBase, still fit in
// 32 bits: 255 n (n + 1) / 2 + (n + 1) (kBase - 1) < 2^32.
constexpr size_t kMaxRun = 5552;

// The byte-wise definition, for what the wide loop leaves.
inline void addBytes(uint32_t& s1, uint32_t& s2, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    s1 += p[i];
    s2 += s1;
  }
}

#if defined(__SSE2__)
// Over a run of 32 k bytes x_0 ... x_{n-1} (n = 32 k), the sums become
//   s1' = s1 + sum x_j
//   s2' = s2 + n s1 + sum (n - j) x_j.
// With the run in blocks of 32 bytes, the weight of byte i of block b is
// 32 (k - 1 - b) + (32 - i): the first part is 32 times the sum of the
// blocks before each block, summed over the blocks; the second a dot
// product with the weights 32 ... 1. All terms are non-negative and add up
// to s2', which fits in 32 bits, so no lane overflows.
void addBlocks(uint32_t& s1, uint32_t& s2, const uint8_t* p, size_t blocks) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights0 = _mm_set_epi16(25, 26, 27, 28, 29, 30, 31, 32);
  const __m128i weights1 = _mm_set_epi16(17, 18, 19, 20, 21, 22, 23, 24);
  const __m128i weights2 = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16);
  const __m128i weights3 = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
  __m128i sum = zero;        // sum of the bytes, in lanes 0 and 2
  __m128i sumBefore = zero;  // sum over the blocks of the sum before each
  __m128i dot = zero;        // sum of the bytes times their weights
  for (size_t b = 0; b < blocks; ++b, p += 32) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    sumBefore = _mm_add_epi32(sumBefore, sum);
    sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_sad_epu8(lo, zero), _mm_sad_epu8(hi, zero)));
    dot = _mm_add_epi32(dot, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), weights0));
    dot = _mm_add_epi32(dot, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), weights1));
    dot = _mm_add_epi32(dot, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), weights2));
    dot = _mm_add_epi32(dot, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), weights3));
  }
  auto total = [](__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
    return uint32_t(_mm_cvtsi128_si32(v));
  };
  const uint32_t n = uint32_t(32 * blocks);
  s2 += n * s1 + 32 * total(sumBefore) + total(dot);
  s1 += total(sum);
}
#endif

}  // namespace

uint32_t adler32Update(uint32_t adler, const uint8_t* data, size_t n) {
  uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
  while (n > 0) {
    size_t run = n < kMaxRun ? n : kMaxRun;
    n -= run;
#if defined(__SSE2__)
    const size_t blocks = run / 32;
    addBlocks(s1, s2, data, blocks);
    data += 32 * blocks;
    run -= 32 * blocks;
#endif
    addBytes(s1, s2, data, run);
    data += run;
    s1 %= kBase;
    s2 %= kBase;
  }
  return s2 << 16 | s1;
}

}  // namespace quillmere
