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

namespace {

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

uint64_t colourCountMemory(uint64_t pixels) {
  // Slots of 4 bytes: two a pixel at most, and half as many again while the
  // set grows.
  constexpr uint64_t kPerPixel = 12;
  constexpr uint64_t kLargestSet = ColorSet::kMaxSlots * 4 * 3 / 2;
  // A band's bitmaps, and the bookkeeping of the high halves beside them.
  constexpr uint64_t kBands = kBandBudget + (uint64_t{1} << 20);
  if (pixels < kLargestSet / kPerPixel) return pixels * kPerPixel;
  return std::max(kLargestSet, kBands);
}

Result<uint64_t> countColoursInBands(const Image& src) {
  constexpr size_t kHalves = size_t{1} << 16;
  constexpr size_t kWords = kHalves / 64;  // of one bitmap
  constexpr size_t kPerBand = kBandBudget / (kWords * sizeof(uint64_t));
  const Error outOfMemory = plainError(vesk::kNoMemoryToCountColours);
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

}  // namespace quillmere
