// The texts of the library's errors, in one place: the PNG decoder's, the PNG
// writer's and the conversion's. The patterns of the outcome kinds that carry a
// count (ErrVeskCompatiblePNG, ErrVeskPaletteTooBig) are formed in error.cc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quillmere/error.h"

namespace quillmere {

// A PNG file the decoder refuses, or an image the writer cannot store, reads
// kInvalidFormat + reason; a feature the decoder does not take,
// kUnsupportedFeature + reason.
inline constexpr std::string_view kInvalidFormat = "png: invalid format: ";
inline constexpr std::string_view kUnsupportedFeature = "png: unsupported feature: ";

inline Error plainError(std::string_view text) { return Error::plain(std::string(text)); }

inline Error noMemoryError(std::string_view text) { return Error::outOfMemory(std::string(text)); }

inline Error formatError(std::string_view reason) {
  return Error::plain(std::string(kInvalidFormat) + std::string(reason));
}

// Two numbers as the texts join them, an image's width and height or a
// pixel's x and y: "480x256".
inline std::string pairText(int64_t a, int64_t b) {
  return std::to_string(a) + "x" + std::to_string(b);
}

namespace pngdec {

// Every reason the decoder gives.
namespace reason {
inline constexpr std::string_view kNotPNG = "not a PNG file";
inline constexpr std::string_view kChunkOrder = "chunk out of order";
inline constexpr std::string_view kBadIHDRLength = "bad IHDR length";
inline constexpr std::string_view kCompressionMethod = "compression method";
inline constexpr std::string_view kFilterMethod = "filter method";
inline constexpr std::string_view kInterlaceMethod = "invalid interlace method";
inline constexpr std::string_view kNonPositiveDimension = "non-positive dimension";
inline constexpr std::string_view kDimensionOverflow = "dimension overflow";
// An unsupported feature: kBitDepth + the depth + kColorType + the colour
// type, each an unsigned decimal number.
inline constexpr std::string_view kBitDepth = "bit depth ";
inline constexpr std::string_view kColorType = ", color type ";
inline constexpr std::string_view kBadPLTELength = "bad PLTE length";
inline constexpr std::string_view kPLTEColorType = "PLTE, color type mismatch";
inline constexpr std::string_view kBadTRNSLength = "bad tRNS length";
inline constexpr std::string_view kTRNSColorType = "tRNS, color type mismatch";
inline constexpr std::string_view kBadFilterType = "bad filter type";
inline constexpr std::string_view kNotEnoughPixelData = "not enough pixel data";
inline constexpr std::string_view kTooMuchPixelData = "too much pixel data";
inline constexpr std::string_view kInvalidChecksum = "invalid checksum";
inline constexpr std::string_view kBadIENDLength = "bad IEND length";
// Followed by the length as an unsigned decimal number.
inline constexpr std::string_view kBadChunkLength = "Bad chunk length: ";
// The image, in its decoded kind, does not fit in memory.
inline constexpr std::string_view kTooLargeForMemory = "image too large for memory";
}  // namespace reason

// Plain texts: the stream ended early, and the zlib layer's faults.
inline constexpr std::string_view kUnexpectedEOF = "unexpected EOF";
inline constexpr std::string_view kZlibInvalidHeader = "zlib: invalid header";
inline constexpr std::string_view kZlibInvalidDictionary = "zlib: invalid dictionary";
inline constexpr std::string_view kZlibInvalidChecksum = "zlib: invalid checksum";
inline constexpr std::string_view kZlibCannotStart = "zlib: cannot start the inflater";
// Followed by a decimal count of deflate bytes.
inline constexpr std::string_view kFlateCorrupt = "flate: corrupt input before offset ";

}  // namespace pngdec

namespace pngenc {

// Reasons, each followed by numbers: kInvalidImageSize + pairText(width,
// height), kBadPaletteLength + the entry count.
inline constexpr std::string_view kInvalidImageSize = "invalid image size: ";
inline constexpr std::string_view kBadPaletteLength = "bad palette length: ";
// Fewer indices than pixels: kImageHolds + the count + kIndicesTooFewFor +
// pairText(width, height).
inline constexpr std::string_view kImageHolds = "png: the image holds ";
inline constexpr std::string_view kIndicesTooFewFor = " indices, too few for ";
inline constexpr std::string_view kNoMemoryForIdatBuffer = "png: out of memory for the IDAT buffer";
inline constexpr std::string_view kNoMemoryForRow = "png: out of memory for a row buffer";
inline constexpr std::string_view kZlibOutOfMemory = "zlib: out of memory";
inline constexpr std::string_view kZlibCompressionFailed = "zlib: compression failed";

}  // namespace pngenc

namespace vesk {

inline constexpr std::string_view kIncompleteImage = "the decoded image is incomplete";
inline constexpr std::string_view kNoMemoryToCountColours =
    "not enough memory to count the image's colours";
inline constexpr std::string_view kNoMemoryForConverted =
    "not enough memory for the converted image";
// Memory ran out where the conversion cannot tell for what.
inline constexpr std::string_view kNoMemory = "not enough memory to convert the image";
inline constexpr std::string_view kWidthMismatch = "Src and dest image do not match in width";
inline constexpr std::string_view kHeightMismatch = "Src and dest image do not match in height";
// Followed by pairText(x, y) of the pixel.
inline constexpr std::string_view kMismatchAtPixel =
    "source and destination do not match at pixel: ";

}  // namespace vesk

}  // namespace quillmere
