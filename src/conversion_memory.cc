// What a conversion holds at once, by the PNG header: the decoder's, the
// colour count's and the writer's memory, which the pass's budget counts.
#include <algorithm>

#include "color_set.h"
#include "png_decode_internal.h"
#include "png_memory.h"
#include "png_whole_stream.h"
#include "quillmere/png.h"

namespace quillmere {

uint64_t PNGHeader::decodedSize() const {
  // The kind follows the header but for a tRNS chunk, which turns grey into
  // colour with straight alpha; the larger is taken. Every other kind takes
  // its colour type and depth alone.
  const ImageKind widest = colorType == pngdec::kColorIndexed ? ImageKind::Paletted
                           : bitDepth == 16                   ? ImageKind::NRGBA16
                                                              : ImageKind::NRGBA8;
  // Below 2^63: IHDR keeps width x height under 2^60.
  return uint64_t(width) * uint64_t(height) * bytesPerPixel(widest);
}

namespace pngdec {

uint64_t wholeStreamMemory(const PNGHeader& header) {
  const uint64_t data = imageDataSize(header);
  const uint64_t image = header.decodedSize();
  // Without interlacing the data are inflated into the image's storage,
  // made as large as either; with it, beside the image, where the zlib path
  // holds the passes.
  const uint64_t beside = header.interlace != 1 ? image : image + image / 8;
  return readAheadMemory(data) + (data > beside ? data - beside : 0);
}

}  // namespace pngdec

namespace pngenc {

uint64_t encodeMemory(int32_t width, int32_t height) {
  // The rows at 8 bits, the most the writer stores, and the stream, which
  // libdeflate makes at most 5 bytes a block of 5000 longer, and 15 more.
  const uint64_t rows = uint64_t(height) * (1 + uint64_t(width));
  const uint64_t stream = rows + rows / 1000 + 64;
  return rows + stream;
}

// What libdeflate's compressor allocates (656 KiB in libdeflate 1.14), with
// room.
uint64_t compressorMemory() { return uint64_t{1} << 20; }

}  // namespace pngenc

namespace {

// Past any memory a machine has, and small enough for a caller to add to.
constexpr uint64_t kMostMemory = uint64_t{1} << 62;
// zlib's inflater with its window, the block it inflates into, libdeflate's
// inflater, and the image's rounding up to whole huge pages (large_block.h).
constexpr uint64_t kDecoderMemory = (128 + 2048) * 1024;

}  // namespace

uint64_t PNGHeader::conversionMemory() const {
  const uint64_t image = decodedSize();
  // No sum below can overflow then: none adds more than a few times the
  // image's bytes.
  if (image >= kMostMemory / 16) return kMostMemory;
  const uint64_t pixels = uint64_t(width) * uint64_t(height);
  // One after the other. The decoding: the image, and an interlaced one's
  // passes beside it until they are placed, with what their growth leaves
  // on the C heap (an eighth); two rows of up to 8 bytes a pixel, the
  // inflaters, and what the decoder reads ahead and inflates whole for
  // libdeflate.
  const uint64_t rows = 2 * (1 + 8 * uint64_t(width));
  const uint64_t passes = interlace == 1 ? image + image / 8 : 0;
  const uint64_t decoding =
      image + passes + rows + kDecoderMemory + pngdec::wholeStreamMemory(*this);
  // The rows of an image inflated whole, without interlacing, with the
  // palette scan's indices beside them: the inflated data's room, the
  // indices, and what the read-ahead may still hold.
  const uint64_t room = std::max(image, pngdec::imageDataSize(*this));
  const uint64_t scanning = interlace != 1 && colorType != pngdec::kColorIndexed
                                ? room + pixels + rows + pngdec::kReadAheadBeside
                                : 0;
  // Beside the decoded image, the count of its colours, then the converted
  // image of a byte a pixel.
  const uint64_t converting = image + std::max(colourCountMemory(pixels), pixels);
  // The decoded image gone, the converted one and the writer: the rows and
  // their stream.
  const uint64_t writing = pixels + pngenc::encodeMemory(width, height);
  // The writer's compressors are kept between images: one for each
  // conversion, through all three.
  return std::max({decoding, scanning, converting, writing}) + pngenc::compressorMemory();
}

}  // namespace quillmere
