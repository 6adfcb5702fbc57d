// The lossless conversion to an 8-bit palette: the palette scan
// (palette_scan.cc), as the decoder delivers the rows, then the remap and the
// check (pixel_check.cc) of each row in turn. The set of colours that the
// scan fills past a palette's count, and the count past it, are in
// color_set.h; the choice of entry 0 in transparent_entry.cc.
#include "quillmere/vesk.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "color_set.h"
#include "error_texts.h"
#include "palette_scan.h"
#include "pixel_check.h"
#include "pixel_read.h"
#include "png_decode_options.h"
#include "quillmere/png.h"
#include "stored_pixel.h"
#include "transparent_entry.h"
#include "vesk_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmere {
namespace {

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
  PaletteScan scan(false, nullptr);
  scan.scanRest(src);
  return scan.palette(src, options);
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

namespace {

// The index of each of the scan's colours in the finished palette: most
// often its own; where entry 0 was put in front, one more for the colours
// before it (front is its place among them) and 0 for itself, which takes
// a few arithmetic steps for 16 indices at once.
struct EntryOf {
  uint8_t entry[kMaxPaletteLen];
  bool same = true;
  bool movedToFront = true;
  uint8_t front = 0;

  void translate(uint8_t* row, size_t width) const {
    if (same) return;
    size_t x = 0;
#if defined(__SSE2__)
    if (movedToFront) {
      // front > 0, since with front 0 every index is its own: v < front is
      // max(v, front - 1) == front - 1, and adding 1 is subtracting the
      // mask's -1.
      const __m128i below = _mm_set1_epi8(char(front - 1));
      const __m128i put = _mm_set1_epi8(char(front));
      for (; x + 16 <= width; x += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        const __m128i before = _mm_cmpeq_epi8(_mm_max_epu8(v, below), below);
        v = _mm_andnot_si128(_mm_cmpeq_epi8(v, put), _mm_sub_epi8(v, before));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), v);
      }
    }
#endif
    for (; x < width; ++x) row[x] = entry[row[x]];
  }
};

// The remap of an image whose pixels all read 8-bit exact, where the scan
// held each pixel's index among the colours in the order of their first
// occurrence: each becomes the index of the first entry of its colour in the
// finished palette, a row at a time, and the row is checked while it is in
// cache.
Error remapAndCheckByRows(const Image& src, const std::vector<PaletteColor>& colours,
                          PalettedImage& dest) {
  const FirstIndexMap firstIndex(dest.palette);
  EntryOf entryOf;
  for (size_t i = 0; i < colours.size(); ++i) {
    const int entry = firstIndex.find(paletteKey(colours[i]));
    if (entry < 0) {
      remapToPalette(src, dest);
      return comparePixels(src, dest);
    }
    entryOf.entry[i] = uint8_t(entry);
    entryOf.same = entryOf.same && entry == int(i);
    if (entry == 0) entryOf.front = uint8_t(i);
  }
  for (size_t i = 0; i < colours.size(); ++i) {
    const size_t moved = i < entryOf.front ? i + 1 : i == entryOf.front ? 0 : i;
    entryOf.movedToFront = entryOf.movedToFront && entryOf.entry[i] == moved;
  }
  const PixelCheck check(src, dest);
  const size_t width = size_t(src.width());
  for (int32_t y = 0; y < src.height(); ++y) {
    entryOf.translate(dest.pix.data() + size_t(y) * width, width);
    if (Error err = check.row(y)) return err;
  }
  return Error();
}

// The conversion of a decoded image once scan has had the rows that the
// decoder gave it.
Result<PalettedImage> convertScanned(const Image& src, PaletteScan& scan,
                                     const ConvertOptions& options, ConvertTrace* trace) {
  // A decoded image has at least one pixel each way and all its rows.
  if (src.width() <= 0 || src.height() <= 0 || src.rowsAllocated() < src.height()) {
    return plainError(vesk::kIncompleteImage);
  }
  if (src.kind() == ImageKind::Paletted && src.palette().size() <= kMaxPaletteLen) {
    return Error::veskCompatiblePNG(int64_t(src.palette().size()));
  }
  scan.scanRest(src);
  auto paletteList = scan.palette(src, options);
  if (!paletteList) return paletteList.error();

  const bool exact = scan.hasExactIndices(src);
  PalettedImage dest;
  dest.width = src.width();
  dest.height = src.height();
  try {
    dest.pix = scan.takeIndices();
    if (dest.pix.capacity() == 0 && options.buffers != nullptr) {
      dest.pix = options.buffers->takeIndices();
    }
    dest.pix.resize(size_t(dest.width) * size_t(dest.height));
  } catch (const std::bad_alloc&) {
    return noMemoryError(vesk::kNoMemoryForConverted);
  }
  dest.palette = std::move(paletteList.value());

  Error err;
  if (exact) {
    err = remapAndCheckByRows(src, scan.colours(), dest);
  } else {
    remapToPalette(src, dest);
    err = comparePixels(src, dest);
  }
  if (trace != nullptr) *trace = {exact, bool(err)};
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

}  // namespace

Result<PalettedImage> convertImage(const Image& src, const ConvertOptions& options,
                                   ConvertTrace* trace) {
  PaletteScan scan(true, options.buffers);
  return convertScanned(src, scan, options, trace);
}

Result<PalettedImage> ConvertPNGToVeskPNG(ByteReader& srcFile, const ConvertOptions& options,
                                          std::optional<Rgb>* ownKey) {
  try {
    // Each row is scanned as soon as the decoder has made it.
    PaletteScan scan(true, options.buffers);
    pngdec::DecodeOptions decodeOptions;
    decodeOptions.atHeader = options.atHeader;
    decodeOptions.buffers = options.buffers;
    decodeOptions.atRow = [&scan](ImageKind kind, int32_t width, int32_t height, int32_t y,
                                  const uint8_t* row, bool whole) {
      scan.scanRow(kind, width, height, y, row, nullptr, whole);
    };
    auto decoded = pngdec::decodePNG(srcFile, decodeOptions);
    // Memory that ran out says nothing of the file's bytes.
    if (!decoded && decoded.error().is(ErrKind::ErrOutOfMemory)) return decoded.error();
    if (!decoded) return Error::veskDecode(decoded.error());
    Result<PalettedImage> converted = convertScanned(decoded.value(), scan, options, nullptr);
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
