// The palette scan, a row at a time: the colours of an image in the order of
// their first occurrence, counted however many there are, the first fully
// transparent pixel, whether every pixel reads 8-bit exact, and, while the
// image holds no more colours than a palette, each pixel's index among them.
// The rows come from the decoder as soon as each holds its pixels, while it
// is in cache, or from the decoded image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "color_set.h"
#include "quillmere/buffers.h"
#include "quillmere/error.h"
#include "quillmere/image.h"
#include "quillmere/vesk.h"
#include "stored_pixel.h"
#include "transparent_entry.h"

namespace quillmere {

class PaletteScan {
 public:
  // withIndices: each pixel's index is kept, in a vector taken from
  // *buffers where given, and given back there unless taken.
  PaletteScan(bool withIndices, ConversionBuffers* buffers);
  ~PaletteScan();
  PaletteScan(const PaletteScan&) = delete;
  PaletteScan& operator=(const PaletteScan&) = delete;

  // Row y of an image of that kind and size, when it is the next row to
  // scan. palette is a paletted image's; without it such a row is left to
  // scanRest, since that palette is whole only once the file is read. The
  // indices are held where the image's storage is whole (whole): memory then
  // follows the image's own, and the indices of an image that grows as its
  // rows arrive would stand beside their own copy at each step of growth.
  void scanRow(ImageKind kind, int32_t width, int32_t height, int32_t y, const uint8_t* row,
               const std::vector<Color>* palette, bool whole);
  // The rows of src that were not scanned yet.
  void scanRest(const Image& src);

  // Once every row is scanned: the palette that getVeskPaletteList gives.
  Result<std::vector<PaletteColor>> palette(const Image& src, const ConvertOptions& options);

  // The colours the indices number, in the order of first occurrence.
  const std::vector<PaletteColor>& colours() const { return colours_; }
  // Whether the indices of every pixel are held and every pixel reads 8-bit
  // exact: then each pixel's entry is the first one of its colour.
  bool hasExactIndices(const Image& src) const;
  // The indices (one per pixel, row by row), or an empty vector.
  std::vector<uint8_t> takeIndices();

 private:
  // The colours met, as keys: up to a palette's count with the index of
  // each, a table of twice as many slots that never fills.
  class KeyIndex {
   public:
    KeyIndex();
    // The index of key, or -1.
    int find(uint32_t key) const;
    void add(uint32_t key, uint8_t index);

   private:
    static constexpr size_t kSlots = 2 * kMaxPaletteLen;
    static size_t slotOf(uint32_t key) { return (key * 0x9E3779B1u) >> 23; }
    uint32_t keys_[kSlots];
    int16_t index_[kSlots];  // -1: empty slot
  };

  template <ImageKind K, bool kIndices>
  void scanRowAs(PixelCache<StoredPixel<K>>& seen, const uint8_t* row, int32_t width,
                 const std::vector<Color>& palette, uint8_t* out);
  template <ImageKind K>
  uint8_t meetPixel(const uint8_t* p, const std::vector<Color>& palette);
  uint8_t meet(uint32_t key);
  void count(uint32_t key);
  void dropIndices();

  ConversionBuffers* buffers_;
  int32_t rows_ = 0;  // scanned
  // Pixels met lately and their indices, for the image's kind.
  std::variant<std::monostate, PixelCache<uint8_t>, PixelCache<uint16_t>, PixelCache<uint32_t>,
               PixelCache<uint64_t>>
      seen_;
  KeyIndex keys_;
  std::vector<PaletteColor> colours_;  // the first kMaxPaletteLen
  // Past a palette's colours, all of them, counted.
  bool manyColours_ = false;
  ColorSet set_;
  // Millions of colours, too many for the set: counted in bands instead.
  bool setFull_ = false;
  bool outOfMemory_ = false;
  TransparentPixels transparent_;
  bool allExact_ = true;
  bool indicesHeld_;
  std::vector<uint8_t> indices_;
};

}  // namespace quillmere
