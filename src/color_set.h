// Counting the distinct colours of an image, as palette keys: the set of the
// keys met so far, which the palette scan fills, and the count in bands for an
// image of more colours than the set holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "quillmere/error.h"
#include "quillmere/image.h"

namespace quillmere {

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
  // The first table: 4 KiB.
  static constexpr size_t kMinSlots = size_t{1} << 10;
  // 2^22 slots of 4 bytes, 16 MiB: up to some two million colours.
  static constexpr size_t kMaxSlots = size_t{1} << 22;

  // Inline: the palette scan calls it for every pixel it has not met lately.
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

  bool grow();

  std::unique_ptr<uint32_t[]> slots_;
  size_t capacity_ = 0;
  int bits_ = 0;
  uint64_t stored_ = 0;  // keys in slots_, 0 aside
  bool hasZero_ = false;
};

// Counts the distinct palette keys of src in memory bounded whatever the
// count: a bitmap of 2^16 bits (8 KiB) holds the low halves of the keys met
// for one high half (blue and alpha). One scan finds the high halves that
// occur; then as many of them as the budget allows get a bitmap each, a scan
// fills those, and so on. Typical images, opaque or of few alpha levels, need
// a single band; the worst needs 16, 17 scans in all.
Result<uint64_t> countColoursInBands(const Image& src);

// The most memory that counting the colours of an image of that many pixels
// holds beside the image: the set, or for the millions of colours that fill
// it, the bands.
uint64_t colourCountMemory(uint64_t pixels);

}  // namespace quillmere
