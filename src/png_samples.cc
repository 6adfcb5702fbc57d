// Samples to pixels: each layout's loop over an unfiltered row.
#include "png_samples.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "png_unfilter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmere::pngdec {

Format formatOf(const PNGHeader& h, bool hasKey) {
  unsigned samples = h.colorType == kColorTruecolor        ? 3
                     : h.colorType == kColorGrayAlpha      ? 2
                     : h.colorType == kColorTruecolorAlpha ? 4
                                                           : 1;
  unsigned bits = samples * h.bitDepth;
  auto make = [&](Layout layout, ImageKind kind) {
    return Format{layout, kind, bits, (bits + 7) / 8};
  };
  bool d16 = h.bitDepth == 16;
  switch (h.colorType) {
    case kColorGray: {
      static constexpr Layout plain[] = {Layout::Gray1, Layout::Gray2, Layout::Gray4, Layout::Gray8,
                                         Layout::Gray16};
      static constexpr Layout keyed[] = {Layout::GrayKey1, Layout::GrayKey2, Layout::GrayKey4,
                                         Layout::GrayKey8, Layout::GrayKey16};
      int i = h.bitDepth == 1   ? 0
              : h.bitDepth == 2 ? 1
              : h.bitDepth == 4 ? 2
              : h.bitDepth == 8 ? 3
                                : 4;
      if (!hasKey) return make(plain[i], d16 ? ImageKind::Gray16 : ImageKind::Gray8);
      return make(keyed[i], d16 ? ImageKind::NRGBA16 : ImageKind::NRGBA8);
    }
    case kColorTruecolor:
      if (d16) {
        return hasKey ? make(Layout::RgbKey16, ImageKind::NRGBA16)
                      : make(Layout::Rgb16, ImageKind::RGBA16);
      }
      return hasKey ? make(Layout::RgbKey8, ImageKind::NRGBA8)
                    : make(Layout::Rgb8, ImageKind::RGBA8);
    case kColorIndexed: {
      Layout layout = h.bitDepth == 1   ? Layout::Index1
                      : h.bitDepth == 2 ? Layout::Index2
                      : h.bitDepth == 4 ? Layout::Index4
                                        : Layout::Index8;
      return make(layout, ImageKind::Paletted);
    }
    case kColorGrayAlpha:
      return d16 ? make(Layout::GrayAlpha16, ImageKind::NRGBA16)
                 : make(Layout::GrayAlpha8, ImageKind::NRGBA8);
    default:
      return d16 ? make(Layout::Rgba16, ImageKind::NRGBA16)
                 : make(Layout::Rgba8, ImageKind::NRGBA8);
  }
}

namespace {

// Sample x of a row packed D bits a sample, most significant bits first.
template <unsigned D>
inline uint8_t sampleAt(const uint8_t* src, size_t x) {
  constexpr unsigned kPerByte = 8 / D;
  constexpr unsigned kMask = (1u << D) - 1;
  unsigned shift = 8 - D * (1 + unsigned(x % kPerByte));
  return uint8_t((src[x / kPerByte] >> shift) & kMask);
}

// Grey levels of D bits scaled to 8: x 255, x 85, x 17, x 1.
template <unsigned D>
constexpr uint8_t kGrayScale = D == 1   ? 255
                               : D == 2 ? 85
                               : D == 4 ? 17
                                        : 1;

template <unsigned D>
void grayRow(const uint8_t* src, uint8_t* dst, size_t width) {
  for (size_t x = 0; x < width; ++x) dst[x] = uint8_t(sampleAt<D>(src, x) * kGrayScale<D>);
}

template <unsigned D>
void grayKeyRow(const uint8_t* src, uint8_t* dst, size_t width, uint8_t key) {
  for (size_t x = 0; x < width; ++x, dst += 4) {
    uint8_t y = uint8_t(sampleAt<D>(src, x) * kGrayScale<D>);
    dst[0] = dst[1] = dst[2] = y;
    dst[3] = y == key ? 0 : 255;
  }
}

// Returns the largest index of the row.
template <unsigned D>
uint8_t indexRow(const uint8_t* src, uint8_t* dst, size_t width) {
  uint8_t top = 0;
  for (size_t x = 0; x < width; ++x) {
    dst[x] = sampleAt<D>(src, x);
    top = std::max(top, dst[x]);
  }
  return top;
}

uint8_t index8Row(const uint8_t* src, uint8_t* dst, size_t width) {
  std::memcpy(dst, src, width);
  uint8_t top = 0;
  for (size_t x = 0; x < width; ++x) top = std::max(top, src[x]);
  return top;
}

// R, G, B to R, G, B, 255. Each pixel but the last is loaded as four bytes
// (the fourth belongs to the next pixel) and stored with the fourth set;
// with SSE2, four pixels a step while 16 bytes can be read.
void rgbToRgba(const uint8_t* src, uint8_t* dst, size_t width) {
  constexpr uint32_t kOpaque = std::endian::native == std::endian::little ? 0xFF000000u : 0xFFu;
  size_t x = 0;
#if defined(__SSE2__)
  // Pixel k of the 12 bytes moves k bytes up: bytes 3k to 3k + 2 go to
  // 4k to 4k + 2, and byte 4k + 3 becomes 255.
  const __m128i keep0 = _mm_setr_epi32(0x00FFFFFF, 0, 0, 0);
  const __m128i keep1 = _mm_setr_epi32(0, 0x00FFFFFF, 0, 0);
  const __m128i keep2 = _mm_setr_epi32(0, 0, 0x00FFFFFF, 0);
  const __m128i keep3 = _mm_setr_epi32(0, 0, 0, 0x00FFFFFF);
  const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
  for (; 3 * x + 16 <= 3 * width; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x));
    __m128i out = _mm_or_si128(_mm_and_si128(v, keep0), opaque);
    out = _mm_or_si128(out, _mm_and_si128(_mm_slli_si128(v, 1), keep1));
    out = _mm_or_si128(out, _mm_and_si128(_mm_slli_si128(v, 2), keep2));
    out = _mm_or_si128(out, _mm_and_si128(_mm_slli_si128(v, 3), keep3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x), out);
  }
#endif
  for (; x + 1 < width; ++x) {
    uint32_t v;
    std::memcpy(&v, src + 3 * x, 4);
    v |= kOpaque;
    std::memcpy(dst + 4 * x, &v, 4);
  }
  dst[4 * x] = src[3 * x];
  dst[4 * x + 1] = src[3 * x + 1];
  dst[4 * x + 2] = src[3 * x + 2];
  dst[4 * x + 3] = 0xFF;
}

#if QUILLMERE_UNFILTER_SSE2
// The RGB pixel x of a row of width pixels at p in the low bytes of an SSE2
// register: by a four-byte load but for the last pixel, whose row may end
// after its third byte. The fourth byte does not matter: the pixels are
// stored with the fourth set.
inline __m128i loadRgb(const uint8_t* p, size_t x, size_t width) {
  if (x + 1 < width) return loadPixelBytes<4>(p + 3 * x);
  return loadPixelBytes<3>(p + 3 * x);
}

// Sub, Average and Paeth, a pixel a step, each pixel's prediction taken from
// the one before it in a register. kType is the filter type; above is not
// null for Paeth, and null for Average where the row above is zeros.
template <int kType>
void unfilterRgbPixels(const uint8_t* cur, const uint8_t* above, uint8_t* out, size_t width) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i opaque = _mm_cvtsi32_si128(int(0xFF000000u));
  __m128i left = zero, upperLeft = zero;
  for (size_t x = 0; x < width; ++x) {
    const __m128i in = loadRgb(cur, x, width);
    if constexpr (kType == 1) {
      left = _mm_add_epi8(in, left);
    } else if constexpr (kType == 3) {
      // floor((a + b) / 2) byte by byte, as in unfilterAverage.
      const __m128i b = above != nullptr ? loadPixelBytes<4>(above + 4 * x) : zero;
      const __m128i odd = _mm_and_si128(_mm_xor_si128(left, b), _mm_set1_epi8(1));
      left = _mm_add_epi8(in, _mm_sub_epi8(_mm_avg_epu8(left, b), odd));
    } else {
      static_assert(kType == 4);
      // The threshold form of paethPredictor in 16-bit lanes, as in
      // unfilterPaethWide.
      const __m128i a = _mm_unpacklo_epi8(left, zero);
      const __m128i b = _mm_unpacklo_epi8(loadPixelBytes<4>(above + 4 * x), zero);
      const __m128i c = upperLeft;
      auto select = [](__m128i mask, __m128i ifSet, __m128i ifClear) {
        return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
      };
      const __m128i lo = _mm_min_epi16(a, b);
      const __m128i hi = _mm_max_epi16(a, b);
      const __m128i threshold =
          _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(c, c), c), _mm_add_epi16(a, b));
      const __m128i nearer = select(_mm_cmpgt_epi16(hi, threshold), c, lo);
      const __m128i pred = select(_mm_cmpgt_epi16(threshold, lo), nearer, hi);
      left = _mm_add_epi8(in, _mm_packus_epi16(pred, pred));
      upperLeft = b;
    }
    // The fourth byte, 255, takes no part in the next prediction but its own.
    left = _mm_or_si128(left, opaque);
    storePixelBytes<4>(out + 4 * x, left);
  }
}

// Up, four pixels a step while 16 bytes can be read: each moved up as
// rgbToRgba moves it, then the row above added.
void unfilterRgbUp(const uint8_t* cur, const uint8_t* above, uint8_t* out, size_t width) {
  const __m128i keep0 = _mm_setr_epi32(0x00FFFFFF, 0, 0, 0);
  const __m128i keep1 = _mm_setr_epi32(0, 0x00FFFFFF, 0, 0);
  const __m128i keep2 = _mm_setr_epi32(0, 0, 0x00FFFFFF, 0);
  const __m128i keep3 = _mm_setr_epi32(0, 0, 0, 0x00FFFFFF);
  const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
  size_t x = 0;
  for (; 3 * x + 16 <= 3 * width; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + 3 * x));
    __m128i moved = _mm_and_si128(v, keep0);
    moved = _mm_or_si128(moved, _mm_and_si128(_mm_slli_si128(v, 1), keep1));
    moved = _mm_or_si128(moved, _mm_and_si128(_mm_slli_si128(v, 2), keep2));
    moved = _mm_or_si128(moved, _mm_and_si128(_mm_slli_si128(v, 3), keep3));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + 4 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x),
                     _mm_or_si128(_mm_add_epi8(moved, b), opaque));
  }
  for (; x < width; ++x) {
    const __m128i sum = _mm_add_epi8(loadRgb(cur, x, width), loadPixelBytes<4>(above + 4 * x));
    storePixelBytes<4>(out + 4 * x, _mm_or_si128(sum, opaque));
  }
}
#endif

}  // namespace

bool unfilterRgbToRgba(uint8_t type, const uint8_t* cur, const uint8_t* above, uint8_t* out,
                       size_t width) {
  if (type > 4) return false;
#if QUILLMERE_UNFILTER_SSE2
  // Zeros above: Up takes nothing from them, and Paeth predicts from the
  // left neighbour.
  if (above == nullptr && (type == 2 || type == 4)) type = type == 2 ? 0 : 1;
  switch (type) {
    case 0:
      rgbToRgba(cur, out, width);
      return true;
    case 1:
      unfilterRgbPixels<1>(cur, above, out, width);
      return true;
    case 2:
      unfilterRgbUp(cur, above, out, width);
      return true;
    case 3:
      unfilterRgbPixels<3>(cur, above, out, width);
      return true;
    default:
      unfilterRgbPixels<4>(cur, above, out, width);
      return true;
  }
#endif
  // The standard's definition, byte by byte, the row above and the pixel to
  // the left as the four-byte pixels they are.
  for (size_t x = 0; x < width; ++x) {
    for (size_t k = 0; k < 3; ++k) {
      const int a = x > 0 ? out[4 * (x - 1) + k] : 0;
      const int b = above != nullptr ? above[4 * x + k] : 0;
      const int c = above != nullptr && x > 0 ? above[4 * (x - 1) + k] : 0;
      const int pred = type == 0   ? 0
                       : type == 1 ? a
                       : type == 2 ? b
                       : type == 3 ? (a + b) >> 1
                                   : paethPredictor(a, b, c);
      out[4 * x + k] = uint8_t(cur[3 * x + k] + pred);
    }
    out[4 * x + 3] = 0xFF;
  }
  return true;
}

uint8_t RowConverter::convert(const uint8_t* src, uint8_t* dst, size_t width) const {
  switch (layout_) {
    case Layout::Gray1:
      grayRow<1>(src, dst, width);
      break;
    case Layout::Gray2:
      grayRow<2>(src, dst, width);
      break;
    case Layout::Gray4:
      grayRow<4>(src, dst, width);
      break;
    case Layout::Gray8:
      std::memcpy(dst, src, width);
      break;
    case Layout::Gray16:
      std::memcpy(dst, src, width * 2);
      break;
    case Layout::GrayKey1:
      grayKeyRow<1>(src, dst, width, grayKey_);
      break;
    case Layout::GrayKey2:
      grayKeyRow<2>(src, dst, width, grayKey_);
      break;
    case Layout::GrayKey4:
      grayKeyRow<4>(src, dst, width, grayKey_);
      break;
    case Layout::GrayKey8:
      grayKeyRow<8>(src, dst, width, grayKey_);
      break;
    case Layout::GrayKey16:
      for (size_t x = 0; x < width; ++x, src += 2, dst += 8) {
        bool clear = src[0] == key_[0] && src[1] == key_[1];
        dst[0] = dst[2] = dst[4] = src[0];
        dst[1] = dst[3] = dst[5] = src[1];
        dst[6] = dst[7] = clear ? 0 : 0xFF;
      }
      break;
    case Layout::Rgb8:
      rgbToRgba(src, dst, width);
      break;
    case Layout::RgbKey8:
      for (size_t x = 0; x < width; ++x, src += 3, dst += 4) {
        bool clear = src[0] == key_[1] && src[1] == key_[3] && src[2] == key_[5];
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = clear ? 0 : 0xFF;
      }
      break;
    case Layout::Rgb16:
      for (size_t x = 0; x < width; ++x, src += 6, dst += 8) {
        std::memcpy(dst, src, 6);
        dst[6] = dst[7] = 0xFF;
      }
      break;
    case Layout::RgbKey16:
      for (size_t x = 0; x < width; ++x, src += 6, dst += 8) {
        std::memcpy(dst, src, 6);
        dst[6] = dst[7] = std::memcmp(src, key_.data(), 6) == 0 ? 0 : 0xFF;
      }
      break;
    case Layout::Index1:
      return indexRow<1>(src, dst, width);
    case Layout::Index2:
      return indexRow<2>(src, dst, width);
    case Layout::Index4:
      return indexRow<4>(src, dst, width);
    case Layout::Index8:
      return index8Row(src, dst, width);
    case Layout::GrayAlpha8:
      for (size_t x = 0; x < width; ++x, src += 2, dst += 4) {
        dst[0] = dst[1] = dst[2] = src[0];
        dst[3] = src[1];
      }
      break;
    case Layout::GrayAlpha16:
      for (size_t x = 0; x < width; ++x, src += 4, dst += 8) {
        dst[0] = dst[2] = dst[4] = src[0];
        dst[1] = dst[3] = dst[5] = src[1];
        dst[6] = src[2];
        dst[7] = src[3];
      }
      break;
    case Layout::Rgba8:
      std::memcpy(dst, src, width * 4);
      break;
    case Layout::Rgba16:
      std::memcpy(dst, src, width * 8);
      break;
  }
  return 0;
}

}  // namespace quillmere::pngdec
