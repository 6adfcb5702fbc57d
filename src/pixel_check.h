// The check that every pixel of a converted image, as the written file reads
// it back, reads exactly like the source's, a row at a time: for
// comparePixels, and for the conversion, which checks each row as soon as
// it has made the row's indices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quillmere/error.h"
#include "quillmere/image.h"
#include "stored_pixel.h"

namespace quillmere {

// What the written file reads back for each index, in the forms that the
// rows' checks compare stored pixels with.
struct FileReads {
  explicit FileReads(const std::vector<PaletteColor>& palette);
  void set(size_t i, Color c);

  // The read, as bitsOf gives it.
  uint64_t reads[kMaxPaletteLen];
  // The 8-bit colour pixel whose read it is, each byte x 257, as loadPixel
  // gives it; where the read is not 8-bit exact, a value that no 32-bit pixel
  // has.
  uint64_t colour8[kMaxPaletteLen];
  // The opaque grey level whose read it is, 16-bit and 8-bit; else a level
  // that no pixel has.
  uint32_t grey16[kMaxPaletteLen];
  uint16_t grey8[kMaxPaletteLen];
};

// The check of dest's rows against src's, which have the same bounds.
class PixelCheck {
 public:
  PixelCheck(const Image& src, const PalettedImage& dest);
  // The mismatch at the first pixel of row y that reads otherwise in dest,
  // or no error.
  Error row(int32_t y) const;

 private:
  const Image& src_;
  const PalettedImage& dest_;
  const FileReads file_;
  // A paletted source's reads by index.
  uint64_t srcReads_[kMaxPaletteLen] = {};
};

}  // namespace quillmere
