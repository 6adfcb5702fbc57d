// Deflate streams that libdeflate inflates and zlib's inflate refuses, each
// beside its twin, written bit by bit: the tests of the walk by zlib's rules
// and of the decoder's two inflaters share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "png_builder.h"

namespace quillmere::test {

// One row of a grey image: the filter byte 0 and `width` samples of noise.
Bytes grayRow(size_t width, uint32_t seed);

// Streams that libdeflate inflates and zlib refuses, each beside its twin,
// the same but for what zlib refuses, which both inflate alike. All inflate
// to one row of an 8-bit grey image, `row`. Each is there twice: with what
// zlib refuses in the final block, and in a block before the final one.
struct Lenient {
  std::string what;
  Bytes row;
  Bytes deflated;  // what libdeflate takes and zlib does not
  Bytes twin;      // what both take; empty where there is none
};

std::vector<Lenient> lenientStreams();

}  // namespace quillmere::test
