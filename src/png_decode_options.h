// The decoder's inner switch, for the tests, the fuzzer and the benchmarks:
// DecodePNG with the inflater chosen, and what it chose.
#pragma once

#include "quillmere/error.h"
#include "quillmere/image.h"
#include "quillmere/stream.h"

namespace quillmere::pngdec {

enum class Inflater : uint8_t {
  // libdeflate where the whole compressed stream is at hand and its result
  // may be taken, else zlib: what DecodePNG does.
  Any,
  // zlib alone, as the data arrive: the path of every file whose stream
  // libdeflate's result is not taken for.
  ZlibOnly,
};

struct DecodeOptions {
  Inflater inflater = Inflater::Any;
};

// What a decode did.
struct DecodeTrace {
  // libdeflate inflated the image data and its result was taken.
  bool tookWholeStream = false;
};

// DecodePNG with the given options; trace, when given, says what it did.
Result<Image> decodePNG(ByteReader& in, const DecodeOptions& options, DecodeTrace* trace = nullptr);

}  // namespace quillmere::pngdec
