// The conversion's passes work on the samples as the image stores them rather
// than on pixel reads. A pixel's read is a function of its stored bytes alone,
// so whatever follows from a read (its palette key, its index) holds for every
// pixel that stores the same bytes; the read itself (pixel::read, the one
// definition, which Image::at uses too) is made only for pixels whose bytes
// were not met lately. These are the passes' shared pieces: a pixel's stored
// bytes as one integer, a loop of each pass for each kind, and the palette key
// of stored samples.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "pixel_read.h"
#include "quillmere/image.h"
#include "vesk_internal.h"

namespace quillmere {

// The most entries an 8-bit palette holds.
inline constexpr size_t kMaxPaletteLen = 256;

// A pixel read as one 64-bit value, for cheap comparisons.
inline uint64_t bitsOf(Color c) {
  uint64_t v;
  std::memcpy(&v, &c, sizeof v);
  return v;
}

inline bool isExact8(uint16_t v) { return (v >> 8) == (v & 0xFF); }
inline bool isExact8(Color c) {
  return isExact8(c.r) && isExact8(c.g) && isExact8(c.b) && isExact8(c.a);
}

// The stored bytes of one pixel of kind K as one unsigned integer, loaded in
// the machine's own byte order.
template <ImageKind K>
using StoredPixel = std::conditional_t<
    K == ImageKind::Gray8 || K == ImageKind::Paletted, uint8_t,
    std::conditional_t<
        K == ImageKind::Gray16, uint16_t,
        std::conditional_t<K == ImageKind::RGBA8 || K == ImageKind::NRGBA8, uint32_t, uint64_t>>>;

template <typename T>
inline T loadPixel(const uint8_t* row, int32_t x) {
  T v;
  std::memcpy(&v, row + size_t(x) * sizeof(T), sizeof v);
  return v;
}

// Calls fn(std::integral_constant<ImageKind, K>{}) for the image's kind K, so
// that each pass has a loop of its own for each kind.
template <typename Fn>
decltype(auto) withKind(ImageKind kind, Fn&& fn) {
  using K = ImageKind;
  switch (kind) {
    case K::Gray8:
      return fn(std::integral_constant<K, K::Gray8>{});
    case K::Gray16:
      return fn(std::integral_constant<K, K::Gray16>{});
    case K::RGBA8:
      return fn(std::integral_constant<K, K::RGBA8>{});
    case K::NRGBA8:
      return fn(std::integral_constant<K, K::NRGBA8>{});
    case K::RGBA16:
      return fn(std::integral_constant<K, K::RGBA16>{});
    case K::NRGBA16:
      return fn(std::integral_constant<K, K::NRGBA16>{});
    case K::Paletted:
      break;
  }
  return fn(std::integral_constant<K, K::Paletted>{});
}

// A direct-mapped cache of the stored pixels dealt with lately, with a byte
// for each: far fewer distinct pixels than pixels, and no branch to
// mispredict between the colours of a dithered area. One-byte pixels have a
// slot each.
template <typename T>
struct PixelCache {
  static constexpr int kBits = sizeof(T) == 1 ? 8 : 12;
  static constexpr size_t kSlots = size_t{1} << kBits;

  PixelCache() {
    // Every slot starts with a pixel that belongs to another slot, so that
    // no lookup matches a slot that was never set.
    T other = 1;
    while (slotOf(other) == slotOf(0)) ++other;
    std::fill(pixels, pixels + kSlots, T{0});
    pixels[slotOf(0)] = other;
  }

  static size_t slotOf(T pixel) {
    if constexpr (sizeof(T) == 1) {
      return pixel;
    } else {
      return size_t((uint64_t(pixel) * 0x9E3779B97F4A7C15u) >> (64 - kBits));
    }
  }

  T pixels[kSlots];
  uint8_t values[kSlots];
};

// The R, G, B stored in the pixel at p of a transparent kind: the samples, or
// their high bytes at 16 bits.
template <ImageKind K>
inline Rgb storedRgbOf(const uint8_t* p) {
  if constexpr (K == ImageKind::RGBA8 || K == ImageKind::NRGBA8) {
    return {p[0], p[1], p[2]};
  } else if constexpr (K == ImageKind::RGBA16 || K == ImageKind::NRGBA16) {
    return {p[0], p[2], p[4]};
  } else {
    return {};
  }
}

// The palette key of the pixel whose stored samples begin at p: the low
// bytes of its read.
template <ImageKind K>
inline uint32_t paletteKeyOf(const uint8_t* p, const std::vector<Color>& palette) {
  if constexpr (K == ImageKind::RGBA8) {
    // Each byte x 257, whose low byte is the byte itself.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  } else {
    return paletteKey(paletteColorOf(pixel::read(K, p, palette)));
  }
}

// Calls visit(x) for the pixels of a row of width pixels of B bytes each,
// from the left, except for groups of 16 / B pixels after the first pixel
// where every pixel stores the same bytes as the pixel before it and
// sameToo(x, n) holds for the group: pixel art is mostly runs of one colour.
// Stops where visit returns false, and returns that pixel's x; width when
// every pixel was walked.
template <size_t B, typename Visit, typename SameToo>
inline int32_t walkRowSkippingRuns(const uint8_t* row, int32_t width, Visit&& visit,
                                   SameToo&& sameToo) {
  constexpr int32_t kGroup = int32_t(16 / B);
  if (width <= 0) return width;
  if (!visit(0)) return 0;
  int32_t x = 1;
  for (; width - x >= kGroup; x += kGroup) {
    const uint8_t* p = row + size_t(x) * B;
    if (std::memcmp(p, p - B, 16) == 0 && sameToo(x, kGroup)) continue;
    for (int32_t i = 0; i < kGroup; ++i) {
      if (!visit(x + i)) return x + i;
    }
  }
  for (; x < width; ++x) {
    if (!visit(x)) return x;
  }
  return width;
}

}  // namespace quillmere
