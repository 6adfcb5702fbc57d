// The most memory the PNG decoder and writer hold for one image, by its
// header: what PNGHeader::ConversionMemory adds up for the front end's budget
// of images in flight. Sums saturate at UINT64_MAX.
#pragma once

#include <cstdint>

#include "quillmere/png.h"

namespace quillmere {

inline uint64_t saturatingAdd(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

namespace pngdec {

// DecodePNG of a file of this header and fileSize bytes, the image it
// returns included.
uint64_t decodeMemory(const PNGHeader& header, uint64_t fileSize);

}  // namespace pngdec

namespace pngenc {

// EncodePNG of an image of width x height, the image itself not included.
uint64_t encodeMemory(int32_t width, int32_t height);

}  // namespace pngenc

}  // namespace quillmere
