// The decoder's inner switch, for the tests, the fuzzer and the benchmarks:
// DecodePNG with the inflater chosen, and what it chose; and what the
// conversion hands the decoder: its kept buffers, and a look at each row.
#pragma once

#include <cstdint>
#include <functional>

#include "quillmere/buffers.h"
#include "quillmere/error.h"
#include "quillmere/image.h"
#include "quillmere/png.h"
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

// Told of row y of an image of that kind and size as soon as it holds its
// pixels, while it is in cache; the rows come in order, from row 0. With
// whole, the image's storage was made whole before its first row (its
// compressed data could fill it); else it grows as the rows arrive.
using RowHook = std::function<void(ImageKind kind, int32_t width, int32_t height, int32_t y,
                                   const uint8_t* row, bool whole)>;

struct DecodeOptions {
  Inflater inflater = Inflater::Any;
  HeaderHook atHeader = {};
  // Rows of images without interlacing (an interlaced image's rows are whole
  // only at the end).
  RowHook atRow = {};
  // Where the image's storage and the inflated data are taken from, when
  // given; the caller gives the image's storage back.
  ConversionBuffers* buffers = nullptr;
};

// What a decode did.
struct DecodeTrace {
  // libdeflate inflated the image data and its result was taken.
  bool tookWholeStream = false;
};

// DecodePNG with the given options; trace, when given, says what it did.
Result<Image> decodePNG(ByteReader& in, const DecodeOptions& options, DecodeTrace* trace = nullptr);

}  // namespace quillmere::pngdec
