// The PNG profile: the decoder that turns a file's bytes into an Image and
// the writer that stores a PalettedImage as an 8-bit indexed PNG.
#pragma once

#include <cstdint>
#include <functional>

#include "quillmere/buffers.h"
#include "quillmere/error.h"
#include "quillmere/image.h"
#include "quillmere/stream.h"

namespace quillmere {

// What a PNG file's IHDR chunk declares.
struct PNGHeader {
  int32_t width = 0;
  int32_t height = 0;
  uint8_t bitDepth = 0;
  uint8_t colorType = 0;
  uint8_t interlace = 0;

  // The most bytes the Image that DecodePNG yields for the file can hold.
  uint64_t decodedSize() const;

  // The most memory that converting a file of this header holds at once:
  // DecodePNG, ConvertPNGToVeskPNG beside the decoded image, and EncodePNG of
  // the converted one, with their working memory; at most 2^62.
  uint64_t conversionMemory() const;
};

// Told the header of the file being decoded once its IHDR chunk is read and
// checked, before anything is allocated for the image. It may block: a
// caller waits there for the memory that the header says the image needs;
// and it may refuse: the decoding then ends with the error it returns.
using HeaderHook = std::function<Error(const PNGHeader&)>;

// Reads one PNG file strictly forward from the stream's current position, up
// to and including the CRC of its IEND chunk, and nothing after it.
// Failures carry the profile's texts ("png: invalid format: ...",
// "png: unsupported feature: ...", or a plain text such as "unexpected EOF");
// memory that runs out gives ErrKind::ErrOutOfMemory.
Result<Image> DecodePNG(ByteReader& in);
Result<Image> DecodePNG(ByteReader& in, const HeaderHook& atHeader);

// Reads a PNG file from the stream's current position up to the end of its
// IHDR chunk (the first 33 bytes of a usual file) and checks what it read as
// DecodePNG does, failing with the text DecodePNG would give for it. Cheap:
// tells what a file's decoding will cost before it is decoded.
Result<PNGHeader> ReadPNGHeader(ByteReader& in);

// Writes the image as an indexed PNG: signature, IHDR, PLTE, tRNS when an
// entry is not opaque, IDAT chunks of 32768 bytes but the last, IEND. Stops at
// the first failure; a failure of the sink is returned unchanged.
Error EncodePNG(ByteWriter& out, const PalettedImage& img);
// The same, its rows and stream in buffers taken from *buffers and given
// back to them.
Error EncodePNG(ByteWriter& out, const PalettedImage& img, ConversionBuffers* buffers);

}  // namespace quillmere
