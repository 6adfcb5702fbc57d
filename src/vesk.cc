// The lossless conversion to an 8-bit palette: the palette scan and the
// remap, each one pass over the source, then the check (pixel_check.cc). The
// set of colours that the scan fills, and the count past it, are in
// color_set.h; the choice of entry 0 in transparent_entry.cc.
#include "quillmere/vesk.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "color_set.h"
#include "error_texts.h"
#include "pixel_read.h"
#include "png_decode_options.h"
#include "quillmere/png.h"
#include "stored_pixel.h"
#include "transparent_entry.h"
#include "vesk_internal.h"

namespace quillmere {
namespace {

// With 16 or fewer entries the writer would store 4 bits a pixel or fewer;
// 17 keeps every written file at 8 bits.
constexpr size_t kMinPaletteLen = 17;

inline PaletteColor paletteColorOfKey(uint32_t key) {
  return {uint8_t(key), uint8_t(key >> 8), uint8_t(key >> 16), uint8_t(key >> 24)};
}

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

// The entry the file would store for the pixel at p as the source stores it,
// straight: 8-bit samples as they are, 16-bit ones that are exact multiples
// of 257 as their high bytes, grey as grey; every fully transparent pixel as
// transparent black. None where 8 bits cannot hold it: other 16-bit samples,
// and premultiplied colours that are not opaque, whose straight colour the
// source does not store.
template <ImageKind K>
inline std::optional<PaletteColor> straightEntryOf(const uint8_t* p) {
  auto high = [](const uint8_t* s, uint8_t* out) {
    if (s[0] != s[1]) return false;
    *out = s[0];
    return true;
  };
  if constexpr (K == ImageKind::Gray8) {
    return PaletteColor{p[0], p[0], p[0], 255};
  } else if constexpr (K == ImageKind::Gray16) {
    uint8_t y;
    if (!high(p, &y)) return std::nullopt;
    return PaletteColor{y, y, y, 255};
  } else if constexpr (K == ImageKind::RGBA8 || K == ImageKind::NRGBA8) {
    if (p[3] == 0 && (K == ImageKind::NRGBA8 || (p[0] | p[1] | p[2]) == 0)) return PaletteColor{};
    if (K == ImageKind::RGBA8 && p[3] != 255) return std::nullopt;
    return PaletteColor::fromStored(p[0], p[1], p[2], p[3]);
  } else if constexpr (K == ImageKind::RGBA16 || K == ImageKind::NRGBA16) {
    const bool clear = p[6] == 0 && p[7] == 0;
    if (clear &&
        (K == ImageKind::NRGBA16 || std::all_of(p, p + 6, [](uint8_t v) { return v == 0; }))) {
      return PaletteColor{};
    }
    uint8_t c[4];
    for (int i = 0; i < 4; ++i) {
      if (!high(p + 2 * i, &c[i])) return std::nullopt;
    }
    if (K == ImageKind::RGBA16 && c[3] != 255) return std::nullopt;
    return PaletteColor::fromStored(c[0], c[1], c[2], c[3]);
  } else {
    // A paletted source holds reads, not what a file stores.
    (void)p;
    return std::nullopt;
  }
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

// Palette keys to the first index holding each: a table of twice the most
// entries a palette holds, so it never fills.
class FirstIndexMap {
 public:
  explicit FirstIndexMap(const std::vector<PaletteColor>& palette) {
    std::memset(index_, 0xFF, sizeof index_);
    const size_t n = std::min(palette.size(), kMaxPaletteLen);
    for (size_t i = 0; i < n; ++i) {
      // Only an entry whose read is 8-bit exact reads as its key says; a
      // pixel that reads like another one finds it by the distance.
      const Color read = palette[i].read();
      if (!isExact8(read)) continue;
      uint32_t key = paletteKey(paletteColorOf(read));
      size_t j = slotOf(key);
      while (index_[j] >= 0 && keys_[j] != key) j = (j + 1) % kSlots;
      if (index_[j] < 0) {
        keys_[j] = key;
        index_[j] = int16_t(i);
      }
    }
  }

  // The first index of key, or -1.
  int find(uint32_t key) const {
    for (size_t j = slotOf(key);; j = (j + 1) % kSlots) {
      if (index_[j] < 0) return -1;
      if (keys_[j] == key) return index_[j];
    }
  }

 private:
  static constexpr size_t kSlots = 2 * kMaxPaletteLen;
  static size_t slotOf(uint32_t key) { return (key * 0x9E3779B1u) >> 23; }

  uint32_t keys_[kSlots];
  int16_t index_[kSlots];  // -1: empty slot
};

// The entry nearest to c: the sum over the four channels of the squared
// difference, each divided by 4, rounding down; the lowest index among equal
// distances, and an exact match ends the search.
uint8_t nearestEntry(Color c, const std::vector<PaletteColor>& palette) {
  auto term = [](uint16_t a, uint16_t b) {
    uint32_t d = a > b ? a - b : b - a;
    return (d * d) / 4;  // d < 2^16, so d x d fits 32 bits
  };
  uint64_t best = UINT64_MAX;
  size_t bestIndex = 0;
  const size_t n = std::min(palette.size(), kMaxPaletteLen);
  for (size_t i = 0; i < n; ++i) {
    Color e = palette[i].read();
    uint64_t dist = uint64_t(term(c.r, e.r)) + term(c.g, e.g) + term(c.b, e.b) + term(c.a, e.a);
    if (dist < best) {
      best = dist;
      bestIndex = i;
      if (dist == 0) break;
    }
  }
  return uint8_t(bestIndex);
}

}  // namespace

Result<std::vector<PaletteColor>> getVeskPaletteList(const Image& src,
                                                     const ConvertOptions& options) {
  const int32_t width = src.width(), height = src.height();

  // The colours in the order of their first occurrence; entry 0 is put in
  // front once the scan has seen them all.
  std::vector<PaletteColor> paletteList;
  paletteList.reserve(kMaxPaletteLen);
  ColorSet paletteMap;
  TransparentPixels transparent;

  // Every colour is counted, however many there are. Past 256 the list is
  // not grown any more: only the count is reported then.
  bool outOfMemory = false, setFull = false;
  auto meet = [&](uint32_t key) {
    if (outOfMemory || setFull) return;
    switch (paletteMap.insert(key)) {
      case ColorSet::Insert::Present:
        break;
      case ColorSet::Insert::Added:
        if (paletteList.size() < kMaxPaletteLen) paletteList.push_back(paletteColorOfKey(key));
        break;
      case ColorSet::Insert::Full:
        setFull = true;
        break;
      case ColorSet::Insert::OutOfMemory:
        outOfMemory = true;
        break;
    }
  };
  withKind(src.kind(), [&](auto kind) {
    constexpr ImageKind K = decltype(kind)::value;
    using T = StoredPixel<K>;
    // Pixels met lately, whose colours are in the set already: most pixels
    // end at this look. The first fully transparent pixel (one that reads as
    // transparent black) stores what no pixel before it stores, so the look
    // never passes over it.
    PixelCache<T> seen;
    for (int32_t y = 0; y < height && !outOfMemory && !setFull; ++y) {
      const uint8_t* row = src.row(y);
      for (int32_t x = 0; x < width; ++x) {
        const T stored = loadPixel<T>(row, x);
        const size_t slot = seen.slotOf(stored);
        if (seen.pixels[slot] != stored) [[unlikely]] {
          seen.pixels[slot] = stored;
          const uint8_t* p = row + size_t(x) * sizeof(T);
          const uint32_t key = paletteKeyOf<K>(p, src.palette());
          if (key == 0 && !transparent.any && bitsOf(pixel::read(K, p, src.palette())) == 0) {
            transparent = {true, storedRgbOf<K>(p)};
          }
          meet(key);
        }
      }
    }
  });
  if (outOfMemory) return noMemoryError(vesk::kNoMemoryToCountColours);
  if (setFull) {
    // Millions of colours: far too many already, only the count is left.
    paletteMap = ColorSet();
    Result<uint64_t> count = countColoursInBands(src);
    if (!count) return count.error();
    return Error::veskPaletteTooBig(int64_t(count.value()));
  }

  if (paletteMap.size() > kMaxPaletteLen) {
    return Error::veskPaletteTooBig(int64_t(paletteMap.size()));
  }
  const PixelPosition rule = rulePixel(width, height, options.folder);
  putEntryZeroFirst(paletteList, transparent, paletteColorOf(src.at(rule.x, rule.y)),
                    options.previousKey);
  while (paletteList.size() < kMinPaletteLen) paletteList.push_back({0, 0, 0, 0});
  return paletteList;
}

std::optional<std::vector<PaletteColor>> getStraightPaletteList(const Image& src,
                                                                const ConvertOptions& options) {
  std::vector<PaletteColor> paletteList;
  paletteList.reserve(kMaxPaletteLen + 1);
  TransparentPixels transparent;
  bool holds = withKind(src.kind(), [&](auto kind) {
    constexpr ImageKind K = decltype(kind)::value;
    using T = StoredPixel<K>;
    PixelCache<T> seen;
    for (int32_t y = 0; y < src.height(); ++y) {
      const uint8_t* row = src.row(y);
      for (int32_t x = 0; x < src.width(); ++x) {
        const T stored = loadPixel<T>(row, x);
        const size_t slot = seen.slotOf(stored);
        if (seen.pixels[slot] == stored) continue;
        seen.pixels[slot] = stored;
        const uint8_t* p = row + size_t(x) * sizeof(T);
        const std::optional<PaletteColor> entry = straightEntryOf<K>(p);
        if (!entry) return false;
        if (*entry == PaletteColor{} && !transparent.any) transparent = {true, storedRgbOf<K>(p)};
        if (std::find(paletteList.begin(), paletteList.end(), *entry) == paletteList.end()) {
          // One more than a palette holds: refused, however many more.
          if (paletteList.size() == kMaxPaletteLen) return false;
          paletteList.push_back(*entry);
        }
      }
    }
    return true;
  });
  if (!holds) return std::nullopt;
  const PixelPosition rule = rulePixel(src.width(), src.height(), options.folder);
  const PaletteColor ruleColour = withKind(src.kind(), [&](auto kind) {
    constexpr ImageKind K = decltype(kind)::value;
    return *straightEntryOf<K>(src.row(rule.y) + size_t(rule.x) * bytesPerPixel(K));
  });
  putEntryZeroFirst(paletteList, transparent, ruleColour, options.previousKey);
  while (paletteList.size() < kMinPaletteLen) paletteList.push_back({0, 0, 0, 0});
  return paletteList;
}

void remapToPalette(const Image& src, PalettedImage& dest) {
  const FirstIndexMap firstIndex(dest.palette);
  auto indexOf = [&](Color c) {
    int index = isExact8(c) ? firstIndex.find(paletteKey(paletteColorOf(c))) : -1;
    return index >= 0 ? uint8_t(index) : nearestEntry(c, dest.palette);
  };
  withKind(src.kind(), [&](auto kind) {
    using T = StoredPixel<decltype(kind)::value>;
    PixelCache<T> cache;
    // In locals: a store of an index byte might alias anything else.
    const int32_t width = src.width(), height = src.height();
    uint8_t* const pix = dest.pix.data();
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* row = src.row(y);
      uint8_t* out = pix + size_t(y) * size_t(width);
      for (int32_t x = 0; x < width; ++x) {
        const T stored = loadPixel<T>(row, x);
        const size_t slot = cache.slotOf(stored);
        if (cache.pixels[slot] != stored) [[unlikely]] {
          cache.pixels[slot] = stored;
          cache.values[slot] = indexOf(
              pixel::read(decltype(kind)::value, row + size_t(x) * sizeof(T), src.palette()));
        }
        out[x] = cache.values[slot];
      }
    }
  });
}

Result<PalettedImage> convertImage(const Image& src, const ConvertOptions& options) {
  // A decoded image has at least one pixel each way and all its rows.
  if (src.width() <= 0 || src.height() <= 0 || src.rowsAllocated() < src.height()) {
    return plainError(vesk::kIncompleteImage);
  }
  if (src.kind() == ImageKind::Paletted && src.palette().size() <= kMaxPaletteLen) {
    return Error::veskCompatiblePNG(int64_t(src.palette().size()));
  }
  auto paletteList = getVeskPaletteList(src, options);
  if (!paletteList) return paletteList.error();

  PalettedImage dest;
  dest.width = src.width();
  dest.height = src.height();
  try {
    if (options.buffers != nullptr) dest.pix = options.buffers->takeIndices();
    dest.pix.resize(size_t(dest.width) * size_t(dest.height));
  } catch (const std::bad_alloc&) {
    return noMemoryError(vesk::kNoMemoryForConverted);
  }
  dest.palette = std::move(paletteList.value());

  remapToPalette(src, dest);
  Error err = comparePixels(src, dest);
  if (!err) return dest;
  // A semi-transparent colour whose premultiplied 8-bit form does not read
  // back exactly: the straight colours as the source stores them may.
  std::optional<std::vector<PaletteColor>> straight = getStraightPaletteList(src, options);
  if (straight) {
    dest.palette = std::move(*straight);
    remapToPalette(src, dest);
    if (!comparePixels(src, dest)) return dest;
  }
  if (options.buffers != nullptr) options.buffers->giveIndices(std::move(dest.pix));
  return err;
}

Result<PalettedImage> ConvertPNGToVeskPNG(ByteReader& srcFile, const ConvertOptions& options,
                                          std::optional<Rgb>* ownKey) {
  try {
    pngdec::DecodeOptions decodeOptions;
    decodeOptions.atHeader = options.atHeader;
    decodeOptions.buffers = options.buffers;
    auto decoded = pngdec::decodePNG(srcFile, decodeOptions);
    // Memory that ran out says nothing of the file's bytes.
    if (!decoded && decoded.error().is(ErrKind::ErrOutOfMemory)) return decoded.error();
    if (!decoded) return Error::veskDecode(decoded.error());
    Result<PalettedImage> converted = convertImage(decoded.value(), options);
    if (ownKey && converted) {
      *ownKey = ownKeyOf(converted.value(), options.folder);
    } else if (ownKey && converted.error().is(ErrKind::ErrVeskCompatiblePNG)) {
      *ownKey = ownKeyOf(decoded.value(), options.folder);
    }
    if (options.buffers != nullptr) options.buffers->give(decoded->releaseStorage());
    return converted;
  } catch (const std::bad_alloc&) {
    // A standard container that cannot grow.
    return noMemoryError(vesk::kNoMemory);
  }
}

Result<PalettedImage> ConvertPNGToVeskPNG(ByteReader& srcFile) {
  return ConvertPNGToVeskPNG(srcFile, ConvertOptions{});
}

}  // namespace quillmere
