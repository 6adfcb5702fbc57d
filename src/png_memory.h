// What the PNG decoder and writer hold for one image on top of what the
// conversion counts for them otherwise: the parts of PNGHeader's
// conversionMemory that libdeflate's whole-buffer work adds. All of it is
// worked out in conversion_memory.cc.
#pragma once

#include <cstdint>

#include "quillmere/png.h"

namespace quillmere {

namespace pngdec {

// Beside the decoded image and, when interlaced, its passes: the IDAT
// chunks read ahead, which the zlib path holds too when it takes over, and
// the inflated data where they do not lie in the image's own storage.
uint64_t wholeStreamMemory(const PNGHeader& header);

// The most that the read-ahead past the compressed stream may hold while the
// rows of an image inflated whole are made with the palette scan's indices
// beside them; where it holds more, the scan keeps no indices.
inline constexpr uint64_t kReadAheadBeside = 64 * 1024;

}  // namespace pngdec

namespace pngenc {

// EncodePNG of an image of width x height, the image itself not included:
// its rows and their compressed stream.
uint64_t encodeMemory(int32_t width, int32_t height);

// The compressor, which EncodePNG keeps from one image to the next for the
// next one written: one for each conversion under way, held through all its
// steps.
uint64_t compressorMemory();

}  // namespace pngenc

}  // namespace quillmere
