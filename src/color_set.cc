// The growth of the set of palette keys, and the banded count.
#include "color_set.h"

#include <algorithm>
#include <bit>
#include <new>
#include <utility>
#include <vector>

#include "error_texts.h"
#include "stored_pixel.h"

namespace quillmere {

bool ColorSet::grow() {
  const int bits = capacity_ == 0 ? std::countr_zero(kMinSlots) : bits_ + 1;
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

namespace {

// The banded count: a bitmap of the low halves of the keys for each high
// half, and the bitmaps of one band in kBandBudget bytes at most.
constexpr size_t kHalves = size_t{1} << 16;
constexpr size_t kWords = kHalves / 64;  // of one bitmap
constexpr size_t kBandBudget = size_t{32} << 20;
constexpr size_t kPerBand = kBandBudget / (kWords * sizeof(uint64_t));

// Calls fn with the palette key of every pixel of src, row by row.
template <typename Fn>
void forEachKey(const Image& src, Fn&& fn) {
  withKind(src.kind(), [&](auto kind) {
    constexpr ImageKind K = decltype(kind)::value;
    using T = StoredPixel<K>;
    for (int32_t y = 0; y < src.height(); ++y) {
      const uint8_t* row = src.row(y);
      for (int32_t x = 0; x < src.width(); ++x) {
        fn(paletteKeyOf<K>(row + size_t(x) * sizeof(T), src.palette()));
      }
    }
  });
}

}  // namespace

Result<uint64_t> countColoursInBands(const Image& src) {
  const Error outOfMemory = noMemoryError(vesk::kNoMemoryToCountColours);
  std::unique_ptr<uint64_t[]> present(new (std::nothrow) uint64_t[kWords]());
  std::unique_ptr<int32_t[]> slot(new (std::nothrow) int32_t[kHalves]);
  if (!present || !slot) return outOfMemory;
  forEachKey(src, [&](uint32_t key) {
    const uint32_t high = key >> 16;
    present[high / 64] |= uint64_t{1} << (high % 64);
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
    forEachKey(src, [&](uint32_t key) {
      if (const int32_t s = slot[key >> 16]; s >= 0) {
        const uint32_t low = key & 0xFFFF;
        bitmaps[size_t(s) * kWords + low / 64] |= uint64_t{1} << (low % 64);
      }
    });
    for (size_t w = 0; w < (last - first) * kWords; ++w) {
      count += uint64_t(std::popcount(bitmaps[w]));
    }
  }
  return count;
}

uint64_t colourCountMemory(uint64_t pixels) {
  // The set holds at most one key a pixel, in a table of a power of two
  // slots at least twice its keys; while it grows, the table it grows from
  // stands beside it, half as large again.
  auto setMemory = [](uint64_t slots) { return slots * sizeof(uint32_t) * 3 / 2; };
  if (pixels < ColorSet::kMaxSlots / 2) {
    return setMemory(std::max<uint64_t>(ColorSet::kMinSlots, std::bit_ceil(2 * (pixels + 1))));
  }
  // Enough pixels to fill it: then, the set gone, the bands count. Beside
  // their bitmaps, the high halves that occur (a vector that may grow, half
  // as large again), the band slot of each and the bitmap of those present.
  const uint64_t bands = kBandBudget + kHalves * sizeof(uint32_t) * 3 / 2 +
                         kHalves * sizeof(int32_t) + kWords * sizeof(uint64_t);
  return std::max(setMemory(ColorSet::kMaxSlots), bands);
}

}  // namespace quillmere
