// The layouts of a PNG file's samples and the Image kinds they become, and
// the converter that turns each unfiltered row into the image's storage:
// each combination of colour type, bit depth and tRNS key has a loop of its
// own, chosen once a row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "png_decode_internal.h"

namespace quillmere::pngdec {

// The layouts stand in groups, one line each.
// clang-format off
enum class Layout : uint8_t {
  Gray1, Gray2, Gray4, Gray8, Gray16,                 // grey
  GrayKey1, GrayKey2, GrayKey4, GrayKey8, GrayKey16,  // grey with a key from tRNS
  Rgb8, RgbKey8, Rgb16, RgbKey16,                     // truecolour, without and with a key
  Index1, Index2, Index4, Index8,                     // indexed
  GrayAlpha8, GrayAlpha16, Rgba8, Rgba16,             // with an alpha channel
};
// clang-format on

struct Format {
  Layout layout;
  ImageKind kind;
  unsigned bitsPerPixel;
  size_t filterBytes;  // one pixel's bytes for filtering: ceil(bits / 8)
};

// The layout and kind of an image by its header, and whether a tRNS chunk
// gave a key.
Format formatOf(const PNGHeader& h, bool hasKey);

// Turns unfiltered rows into the Image kind's storage.
class RowConverter {
 public:
  RowConverter(Layout layout, unsigned depth, const ColorInfo& info)
      : layout_(layout), key_(info.key) {
    // 8-bit and narrower images compare only the low byte of each 16-bit
    // tRNS sample, for 1, 2 and 4 bits scaled like the grey levels (modulo
    // 256); 16-bit images compare whole samples.
    unsigned scale = depth == 1 ? 255 : depth == 2 ? 85 : depth == 4 ? 17 : 1;
    grayKey_ = uint8_t(info.key[1] * scale);
  }

  // Converts one row of width pixels. For an indexed image returns the
  // largest index in the row, else 0.
  uint8_t convert(const uint8_t* src, uint8_t* dst, size_t width) const;

 private:
  Layout layout_;
  std::array<uint8_t, 6> key_;
  uint8_t grayKey_;
};

// Rows of 8-bit RGB (Layout::Rgb8) unfiltered and converted in one step:
// undoes filter type `type` on the width pixels at cur (3 bytes each, past
// the filter byte) into out as R, G, B, 255. above is the row above as this
// step left it (4 bytes a pixel, its fourth bytes taking no part), or null
// for the first row, whose row above counts as zeros. False for a type
// above 4.
bool unfilterRgbToRgba(uint8_t type, const uint8_t* cur, const uint8_t* above, uint8_t* out,
                       size_t width);

}  // namespace quillmere::pngdec
