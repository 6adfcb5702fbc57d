// The lossless conversion to an 8-bit palette: the palette scan, the remap
// and the pixel-by-pixel check, each one pass over the source.
#include "quillmere/vesk.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "png_palette.h"
#include "quillmere/png.h"
#include "vesk_internal.h"

namespace quillmere {
namespace {

// The most entries an 8-bit palette holds.
constexpr size_t kMaxPaletteLen = 256;
// With 16 or fewer entries the writer would store 4 bits a pixel or fewer;
// 17 keeps every written file at 8 bits.
constexpr size_t kMinPaletteLen = 17;
// An RPG Maker chipset sheet; its transparent colour is that of (296, 135),
// which lies in the sheet's transparent tile.
constexpr int32_t kChipsetWidth = 480, kChipsetHeight = 256;
constexpr int32_t kChipsetKeyX = 296, kChipsetKeyY = 135;

// Pixels are read a block at a time into a buffer that stays in the L1 cache,
// whatever the width of the image.
constexpr int32_t kBlock = 1024;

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

// Calls fn(x, y, n, pixels) for the reads of each block of each row, rows
// from the top and each row from the left.
template <typename Fn>
void forEachBlock(const Image& src, Fn&& fn) {
  Color buf[kBlock];
  for (int32_t y = 0; y < src.height(); ++y) {
    for (int32_t x = 0, n; x < src.width(); x += n) {  // x + n never passes the width
      n = std::min(kBlock, src.width() - x);
      src.readPixels(x, y, n, buf);
      if (!fn(x, y, n, buf)) return;
    }
  }
}

// The distinct palette keys met so far: open addressing on the 32-bit key with
// linear probing, kept at most half full, so that a photograph with a million
// colours costs a few megabytes and nothing is allocated per pixel. Key 0
// (transparent black) marks an empty slot, so whether it was met is held
// apart. Past kMaxSlots it refuses to grow (Full): an image of more colours
// than that is counted in bands instead, in memory that does not grow with the
// count (countColoursInBands).
class ColorSet {
 public:
  enum class Insert { Present, Added, Full, OutOfMemory };
  // 2^22 slots of 4 bytes, 16 MiB: up to some two million colours.
  static constexpr size_t kMaxSlots = size_t{1} << 22;

  Insert insert(uint32_t key) {
    if (key == 0) {
      if (hasZero_) return Insert::Present;
      hasZero_ = true;
      return Insert::Added;
    }
    if ((stored_ + 1) * 2 > capacity_) {
      if (capacity_ >= kMaxSlots) return Insert::Full;
      if (!grow()) return Insert::OutOfMemory;
    }
    for (size_t i = slotOf(key);; i = (i + 1) & (capacity_ - 1)) {
      if (slots_[i] == key) return Insert::Present;
      if (slots_[i] == 0) {
        slots_[i] = key;
        ++stored_;
        return Insert::Added;
      }
    }
  }

  uint64_t size() const { return stored_ + (hasZero_ ? 1 : 0); }

 private:
  size_t slotOf(uint32_t key) const {
    // Fibonacci hashing: the top bits of the product spread nearby keys.
    return size_t((uint64_t(key) * 0x9E3779B97F4A7C15u) >> (64 - bits_));
  }

  bool grow() {
    const int bits = capacity_ == 0 ? 10 : bits_ + 1;
    const size_t capacity = size_t{1} << bits;
    std::unique_ptr<uint32_t[]> slots(new (std::nothrow) uint32_t[capacity]());
    if (!slots) return false;
    std::swap(slots, slots_);
    const size_t oldCapacity = capacity_;
    capacity_ = capacity;
    bits_ = bits;
    for (size_t i = 0; i < oldCapacity; ++i) {
      if (uint32_t key = slots[i]; key != 0) {
        size_t j = slotOf(key);
        while (slots_[j] != 0) j = (j + 1) & (capacity_ - 1);
        slots_[j] = key;
      }
    }
    return true;
  }

  std::unique_ptr<uint32_t[]> slots_;
  size_t capacity_ = 0;
  int bits_ = 0;
  uint64_t stored_ = 0;  // keys in slots_, 0 aside
  bool hasZero_ = false;
};

// A direct-mapped cache of the pixel reads dealt with lately and a byte for
// each: far fewer distinct reads than pixels, and no branch to mispredict
// between the colours of a dithered area.
struct ReadCache {
  static constexpr int kBits = 12;
  static constexpr size_t kSlots = size_t{1} << kBits;

  ReadCache() {
    // Every slot starts with a read that belongs to another slot, so that no
    // lookup matches a slot that was never set.
    uint64_t other = 1;
    while (slotOf(other) == slotOf(0)) ++other;
    std::fill(reads, reads + kSlots, uint64_t{0});
    reads[slotOf(0)] = other;
  }

  static size_t slotOf(uint64_t read) {
    return size_t((read * 0x9E3779B97F4A7C15u) >> (64 - kBits));
  }

  uint64_t reads[kSlots];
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
      uint32_t key = paletteKey(palette[i]);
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

// Counts the distinct palette keys of src in memory bounded whatever the
// count: a bitmap of 2^16 bits (8 KiB) holds the low halves of the keys met
// for one high half (blue and alpha). One scan finds the high halves that
// occur; then as many of them as the budget allows get a bitmap each, a scan
// fills those, and so on. Typical images, opaque or of few alpha levels, need
// a single band; the worst needs 16, 17 scans in all.
Result<uint64_t> countColoursInBands(const Image& src) {
  constexpr size_t kHalves = size_t{1} << 16;
  constexpr size_t kWords = kHalves / 64;  // of one bitmap
  constexpr size_t kBudget = size_t{32} << 20;
  constexpr size_t kPerBand = kBudget / (kWords * sizeof(uint64_t));
  const Error outOfMemory = Error::plain("not enough memory to count the image's colours");
  auto keyOf = [](Color c) { return paletteKey(paletteColorOf(c)); };

  std::unique_ptr<uint64_t[]> present(new (std::nothrow) uint64_t[kWords]());
  std::unique_ptr<int32_t[]> slot(new (std::nothrow) int32_t[kHalves]);
  if (!present || !slot) return outOfMemory;
  forEachBlock(src, [&](int32_t, int32_t, int32_t n, const Color* px) {
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t high = keyOf(px[i]) >> 16;
      present[high / 64] |= uint64_t{1} << (high % 64);
    }
    return true;
  });
  std::vector<uint32_t> highs;
  for (uint32_t h = 0; h < kHalves; ++h) {
    if (present[h / 64] >> (h % 64) & 1) highs.push_back(h);
  }

  const size_t bandSize = std::min(kPerBand, highs.size());
  std::unique_ptr<uint64_t[]> bitmaps(new (std::nothrow) uint64_t[bandSize * kWords]);
  if (!bitmaps) return outOfMemory;
  uint64_t count = 0;
  for (size_t first = 0; first < highs.size(); first += bandSize) {
    const size_t last = std::min(highs.size(), first + bandSize);
    std::fill(slot.get(), slot.get() + kHalves, -1);
    for (size_t i = first; i < last; ++i) slot[highs[i]] = int32_t(i - first);
    std::fill(bitmaps.get(), bitmaps.get() + bandSize * kWords, uint64_t{0});
    forEachBlock(src, [&](int32_t, int32_t, int32_t n, const Color* px) {
      for (int32_t i = 0; i < n; ++i) {
        const uint32_t key = keyOf(px[i]);
        if (const int32_t s = slot[key >> 16]; s >= 0) {
          const uint32_t low = key & 0xFFFF;
          bitmaps[size_t(s) * kWords + low / 64] |= uint64_t{1} << (low % 64);
        }
      }
      return true;
    });
    for (size_t w = 0; w < (last - first) * kWords; ++w) {
      count += uint64_t(std::popcount(bitmaps[w]));
    }
  }
  return count;
}

Error mismatchAt(int32_t x, int32_t y) {
  return Error::plain("source and destination do not match at pixel: " + std::to_string(x) + "x" +
                      std::to_string(y));
}

}  // namespace

Result<std::vector<PaletteColor>> getVeskPaletteList(const Image& src) {
  const int32_t width = src.width(), height = src.height();
  const bool isChipset = width == kChipsetWidth && height == kChipsetHeight;
  const Color transparent = isChipset ? src.at(kChipsetKeyX, kChipsetKeyY) : src.at(0, 0);

  std::vector<PaletteColor> paletteList;
  paletteList.reserve(kMaxPaletteLen);
  paletteList.push_back(paletteColorOf(transparent));
  ColorSet paletteMap;
  if (paletteMap.insert(paletteKey(paletteList[0])) == ColorSet::Insert::OutOfMemory) {
    return Error::plain("not enough memory to count the image's colours");
  }

  // Every colour is counted, however many there are. Past 256 the list is
  // not grown any more: only the count is reported then.
  bool outOfMemory = false, setFull = false;
  // Reads met lately, whose colours are in the set already: most pixels end
  // at this look.
  ReadCache seen;
  auto meet = [&](Color c) {
    PaletteColor color = paletteColorOf(c);
    switch (paletteMap.insert(paletteKey(color))) {
      case ColorSet::Insert::Present:
        break;
      case ColorSet::Insert::Added:
        if (paletteList.size() < kMaxPaletteLen) paletteList.push_back(color);
        break;
      case ColorSet::Insert::Full:
        setFull = true;
        return false;
      case ColorSet::Insert::OutOfMemory:
        outOfMemory = true;
        return false;
    }
    return true;
  };
  forEachBlock(src, [&](int32_t, int32_t, int32_t n, const Color* px) {
#pragma GCC unroll 4
    for (int32_t i = 0; i < n; ++i) {
      const uint64_t bits = bitsOf(px[i]);
      const size_t slot = ReadCache::slotOf(bits);
      if (seen.reads[slot] != bits) [[unlikely]] {
        seen.reads[slot] = bits;
        if (!meet(px[i])) return false;
      }
    }
    return true;
  });
  if (outOfMemory) {
    return Error::plain("not enough memory to count the image's colours");
  }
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
  while (paletteList.size() < kMinPaletteLen) paletteList.push_back({0, 0, 0, 0});
  return paletteList;
}

void remapToPalette(const Image& src, PalettedImage& dest) {
  const FirstIndexMap firstIndex(dest.palette);
  ReadCache cache;
  auto indexOf = [&](Color c) {
    int index = isExact8(c) ? firstIndex.find(paletteKey(paletteColorOf(c))) : -1;
    return index >= 0 ? uint8_t(index) : nearestEntry(c, dest.palette);
  };
  forEachBlock(src, [&](int32_t x, int32_t y, int32_t n, const Color* px) {
    uint8_t* out = dest.pix.data() + size_t(y) * size_t(dest.width) + size_t(x);
#pragma GCC unroll 4
    for (int32_t i = 0; i < n; ++i) {
      const uint64_t bits = bitsOf(px[i]);
      const size_t slot = ReadCache::slotOf(bits);
      if (cache.reads[slot] != bits) [[unlikely]] {
        cache.reads[slot] = bits;
        cache.values[slot] = indexOf(px[i]);
      }
      out[i] = cache.values[slot];
    }
    return true;
  });
}

Error comparePixels(const Image& src, const PalettedImage& dest) {
  if (src.width() != dest.width) {
    return Error::plain("Src and dest image do not match in width");
  }
  if (src.height() != dest.height) {
    return Error::plain("Src and dest image do not match in height");
  }
  // Each entry as the file will hold it and a decoder read it back; an index
  // past the palette reads as opaque black, as a decoder widens the palette.
  uint64_t fileRead[kMaxPaletteLen];
  for (size_t i = 0; i < kMaxPaletteLen; ++i) {
    fileRead[i] = i < dest.palette.size()
                      ? bitsOf(readStoredEntry(toStoredEntry(dest.palette[i].read())))
                      : bitsOf(Color{0, 0, 0, 0xFFFF});
  }
  Error err;
  forEachBlock(src, [&](int32_t x, int32_t y, int32_t n, const Color* px) {
    const uint8_t* idx = dest.pix.data() + size_t(y) * size_t(dest.width) + size_t(x);
    // Nearly every block matches: look for the pixel only when one differs.
    uint64_t diff = 0;
#pragma GCC unroll 4
    for (int32_t i = 0; i < n; ++i) diff |= bitsOf(px[i]) ^ fileRead[idx[i]];
    if (diff == 0) return true;
    int32_t i = 0;
    while (bitsOf(px[i]) == fileRead[idx[i]]) ++i;
    err = mismatchAt(x + i, y);
    return false;
  });
  return err;
}

Result<PalettedImage> convertImage(const Image& src) {
  // A decoded image has at least one pixel each way and all its rows.
  if (src.width() <= 0 || src.height() <= 0 || src.rowsAllocated() < src.height()) {
    return Error::plain("the decoded image is incomplete");
  }
  if (src.kind() == ImageKind::Paletted && src.palette().size() <= kMaxPaletteLen) {
    return Error::veskCompatiblePNG(int64_t(src.palette().size()));
  }
  auto paletteList = getVeskPaletteList(src);
  if (!paletteList) return paletteList.error();

  PalettedImage dest;
  dest.width = src.width();
  dest.height = src.height();
  try {
    dest.pix.resize(size_t(dest.width) * size_t(dest.height));
  } catch (const std::bad_alloc&) {
    return Error::plain("not enough memory for the converted image");
  }
  dest.palette = std::move(paletteList.value());

  remapToPalette(src, dest);
  if (Error err = comparePixels(src, dest)) return err;
  return dest;
}

Result<PalettedImage> ConvertPNGToVeskPNG(ByteReader& srcFile) {
  auto decoded = DecodePNG(srcFile);
  if (!decoded) return Error::veskDecode(decoded.error());
  return convertImage(decoded.value());
}

}  // namespace quillmere
