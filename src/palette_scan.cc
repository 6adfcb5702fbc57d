#include "palette_scan.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "error_texts.h"
#include "large_block.h"
#include "pixel_read.h"
#include "vesk_internal.h"

namespace quillmere {

PaletteScan::KeyIndex::KeyIndex() { std::memset(index_, 0xFF, sizeof index_); }

int PaletteScan::KeyIndex::find(uint32_t key) const {
  for (size_t j = slotOf(key);; j = (j + 1) % kSlots) {
    if (index_[j] < 0) return -1;
    if (keys_[j] == key) return index_[j];
  }
}

void PaletteScan::KeyIndex::add(uint32_t key, uint8_t index) {
  size_t j = slotOf(key);
  while (index_[j] >= 0) j = (j + 1) % kSlots;
  keys_[j] = key;
  index_[j] = index;
}

PaletteScan::PaletteScan(bool withIndices, ConversionBuffers* buffers)
    : buffers_(buffers), indicesHeld_(withIndices) {
  colours_.reserve(kMaxPaletteLen);
  if (withIndices && buffers != nullptr) indices_ = buffers->takeIndices();
}

PaletteScan::~PaletteScan() {
  if (buffers_ != nullptr) buffers_->giveIndices(std::move(indices_));
}

void PaletteScan::dropIndices() {
  indicesHeld_ = false;
  if (buffers_ != nullptr) {
    buffers_->giveIndices(std::move(indices_));
  } else {
    std::vector<uint8_t>().swap(indices_);
  }
}

// The colour of a stored pixel not met lately: its index among the first
// kMaxPaletteLen colours, where it is one of them; past them it is counted.
uint8_t PaletteScan::meet(uint32_t key) {
  if (!manyColours_) {
    if (const int index = keys_.find(key); index >= 0) return uint8_t(index);
    if (colours_.size() < kMaxPaletteLen) {
      const uint8_t index = uint8_t(colours_.size());
      keys_.add(key, index);
      colours_.push_back(paletteColorOfKey(key));
      return index;
    }
    // One more than a palette holds: from here on only the count matters.
    // The indices of the rows scanned cannot serve, and go at the row's end.
    manyColours_ = true;
    indicesHeld_ = false;
    for (const PaletteColor& c : colours_) {
      if (set_.insert(paletteKey(c)) == ColorSet::Insert::OutOfMemory) {
        outOfMemory_ = true;
        return 0;
      }
    }
  }
  count(key);
  return 0;
}

void PaletteScan::count(uint32_t key) {
  switch (set_.insert(key)) {
    case ColorSet::Insert::Present:
    case ColorSet::Insert::Added:
      break;
    case ColorSet::Insert::Full:
      setFull_ = true;
      break;
    case ColorSet::Insert::OutOfMemory:
      outOfMemory_ = true;
      break;
  }
}

// A stored pixel not met lately.
template <ImageKind K>
uint8_t PaletteScan::meetPixel(const uint8_t* p, const std::vector<Color>& palette) {
  const uint32_t key = paletteKeyOf<K>(p, palette);
  // Past a palette's colours the image is refused for their count, which is
  // all that matters from here on (a photograph's every pixel comes here).
  if (manyColours_) {
    count(key);
    return 0;
  }
  // An 8-bit premultiplied or grey pixel reads each sample x 257.
  if constexpr (K != ImageKind::RGBA8 && K != ImageKind::Gray8) {
    if (!isExact8(pixel::read(K, p, palette))) allExact_ = false;
  }
  // The first fully transparent pixel stores what no pixel before it
  // stores, so the cache never passes over it.
  if (key == 0 && !transparent_.any && bitsOf(pixel::read(K, p, palette)) == 0) {
    transparent_ = {true, storedRgbOf<K>(p)};
  }
  return meet(key);
}

// Pixels met lately (most pixels) end at the cache's look, which also gives
// their index; no branch to mispredict between the colours of a dithered
// area.
template <ImageKind K, bool kIndices>
void PaletteScan::scanRowAs(PixelCache<StoredPixel<K>>& seen, const uint8_t* row, int32_t width,
                            const std::vector<Color>& palette, uint8_t* out) {
  using T = StoredPixel<K>;
  // False where the scan stops, or goes on without indices from x + 1.
  auto visit = [&](int32_t x) {
    const T stored = loadPixel<T>(row, x);
    const size_t slot = seen.slotOf(stored);
    if (seen.pixels[slot] != stored) [[unlikely]] {
      seen.pixels[slot] = stored;
      seen.values[slot] = meetPixel<K>(row + size_t(x) * sizeof(T), palette);
      if (setFull_ || outOfMemory_ || (kIndices && !indicesHeld_)) return false;
    }
    if constexpr (kIndices) out[x] = seen.values[slot];
    return true;
  };
  // Runs take the index before them: they meet nothing new.
  auto sameToo = [&](int32_t x, int32_t n) {
    if constexpr (kIndices) std::memset(out + x, out[x - 1], size_t(n));
    return true;
  };
  const int32_t stopped = walkRowSkippingRuns<sizeof(T)>(row, width, visit, sameToo);
  // The rest of the row after the pixel where the walk stopped.
  if (stopped >= width || setFull_ || outOfMemory_) return;
  const int32_t next = stopped + 1;
  scanRowAs<K, false>(seen, row + size_t(next) * sizeof(T), width - next, palette, nullptr);
}

void PaletteScan::scanRow(ImageKind kind, int32_t width, int32_t height, int32_t y,
                          const uint8_t* row, const std::vector<Color>* palette, bool whole) {
  if (y != rows_ || setFull_ || outOfMemory_) return;
  if (kind == ImageKind::Paletted && palette == nullptr) return;
  static const std::vector<Color> kNoPalette;
  const std::vector<Color>& reads = palette != nullptr ? *palette : kNoPalette;
  ++rows_;
  if (y == 0 && indicesHeld_) {
    if (!whole) {
      dropIndices();
    } else {
      try {
        const size_t n = size_t(width) * size_t(height);
        if (indices_.capacity() < n) {
          indices_.reserve(n);
          if (n >= largeblock::minSize()) largeblock::preferHugePagesWithin(indices_.data(), n);
        }
      } catch (const std::bad_alloc&) {
        dropIndices();
      }
    }
  }
  uint8_t* out = nullptr;
  if (indicesHeld_) {
    // Room for all rows is there; each row's bytes are touched only as the
    // row comes, beside the image's own, so that a large image's fresh
    // pages are faulted in one order.
    indices_.resize(size_t(y + 1) * size_t(width));
    out = indices_.data() + size_t(y) * size_t(width);
  }
  withKind(kind, [&](auto k) {
    constexpr ImageKind K = decltype(k)::value;
    using Cache = PixelCache<StoredPixel<K>>;
    if (!std::holds_alternative<Cache>(seen_)) seen_.template emplace<Cache>();
    Cache& seen = std::get<Cache>(seen_);
    if (out != nullptr) {
      scanRowAs<K, true>(seen, row, width, reads, out);
    } else {
      scanRowAs<K, false>(seen, row, width, reads, nullptr);
    }
  });
  if (!indicesHeld_ && indices_.capacity() > 0) dropIndices();
}

void PaletteScan::scanRest(const Image& src) {
  for (int32_t y = rows_; y < src.height() && !setFull_ && !outOfMemory_; ++y) {
    scanRow(src.kind(), src.width(), src.height(), y, src.row(y), &src.palette(), true);
  }
}

Result<std::vector<PaletteColor>> PaletteScan::palette(const Image& src,
                                                       const ConvertOptions& options) {
  if (outOfMemory_) return noMemoryError(vesk::kNoMemoryToCountColours);
  if (setFull_) {
    // Millions of colours: far too many already, only the count is left.
    set_ = ColorSet();
    Result<uint64_t> count = countColoursInBands(src);
    if (!count) return count.error();
    return Error::veskPaletteTooBig(int64_t(count.value()));
  }
  if (manyColours_) return Error::veskPaletteTooBig(int64_t(set_.size()));
  std::vector<PaletteColor> paletteList = colours_;
  const PixelPosition rule = rulePixel(src.width(), src.height(), options.folder);
  putEntryZeroFirst(paletteList, transparent_, paletteColorOf(src.at(rule.x, rule.y)),
                    options.previousKey);
  while (paletteList.size() < kMinPaletteLen) paletteList.push_back({0, 0, 0, 0});
  return paletteList;
}

bool PaletteScan::hasExactIndices(const Image& src) const {
  return indicesHeld_ && allExact_ && rows_ == src.height() && !manyColours_;
}

std::vector<uint8_t> PaletteScan::takeIndices() { return std::move(indices_); }

}  // namespace quillmere
