// The PNG decoder's inner parts: its error values, the chunk-layer view of the
// stream, and the entry of the image-data decoder (png_rows.cc) that the
// chunk loop (png_decode.cc) calls at the first IDAT chunk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "error_texts.h"
#include "png_decode_options.h"
#include "quillmere/error.h"
#include "quillmere/image.h"
#include "quillmere/png.h"
#include "quillmere/stream.h"

namespace quillmere::pngdec {

// The decoder's errors beside formatError and plainError (error_texts.h):
// unsupportedError with a reason, and outOfMemory, an ErrKind::ErrOutOfMemory
// error with the text of the unsupported feature reason::kTooLargeForMemory.
Error unsupportedError(std::string_view reason);
Error outOfMemory();

uint32_t be32(const uint8_t* p);

// How a read of the stream ended: every byte asked for arrived, the stream
// ended first, or the stream failed.
enum class Got : uint8_t { All, Eof, Failed };

// Bytes the image data's decoder read ahead of the chunk layer and hands
// back to it, as they came from the stream: the IDAT data joined in one
// buffer, and between them the bytes that framed them (a chunk's CRC, the
// next chunk's length and type), each piece at the offset of the data it
// stood before.
class ReadAhead {
 public:
  struct Frame {
    uint64_t at = 0;  // the data bytes before it
    uint8_t length = 0;
    uint8_t bytes[12] = {};
  };

  ReadAhead() = default;
  ReadAhead(ByteBuffer data, std::vector<Frame> frames, uint64_t from, size_t firstFrame)
      : data_(std::move(data)), frames_(std::move(frames)), pos_(from), frame_(firstFrame) {}

  bool empty() const { return pos_ == data_.size() && frame_ == frames_.size(); }
  // Copies up to n of the bytes into buf; returns how many.
  size_t take(uint8_t* buf, size_t n);

 private:
  ByteBuffer data_;
  std::vector<Frame> frames_;
  uint64_t pos_ = 0;     // the next data byte
  size_t frame_ = 0;     // the next frame
  size_t framePos_ = 0;  // bytes of it already taken
};

// The stream as the chunk layer sees it: exact reads, strictly forward, and
// the running CRC of the current chunk. Bytes handed back (unread) come
// before the rest of the stream.
class ChunkStream {
 public:
  explicit ChunkStream(ByteReader& in) : in_(in) {}

  // Reads n bytes unless the stream ends or fails first; count is how many
  // arrived either way. After Got::Failed, takeFailure() gives the stream's
  // error. Once the stream has ended or failed it is not asked again, and
  // every later read that reaches that point ends or fails the same way.
  Got read(uint8_t* buf, size_t n, size_t& count);
  Error takeFailure();

  // Hands back bytes read ahead, to be read again before any others.
  void unread(ReadAhead bytes) { readAhead_ = std::move(bytes); }

  // Starts the running CRC afresh with a chunk's 4 type bytes.
  void beginChunk(const uint8_t* type);
  void addToCrc(const uint8_t* data, size_t n);
  // Takes the running CRC of a chunk whose type and data so far someone
  // else has read.
  void resumeChunk(uint32_t crc) { crc_ = crc; }
  // Reads the 4-byte stored CRC; with Got::All, matches tells whether it
  // equals the running CRC.
  Got readCrc(bool& matches);

 private:
  ByteReader& in_;
  ReadAhead readAhead_;
  uint32_t crc_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  Error failure_;
};

// The CRC of the PNG standard over n bytes, extending crc (0 for none).
uint32_t crcOf(uint32_t crc, const uint8_t* data, size_t n);

inline constexpr uint8_t kColorGray = 0;
inline constexpr uint8_t kColorTruecolor = 2;
inline constexpr uint8_t kColorIndexed = 3;
inline constexpr uint8_t kColorGrayAlpha = 4;
inline constexpr uint8_t kColorTruecolorAlpha = 6;

// What the chunks before the image data said about colours.
struct ColorInfo {
  // Grey and truecolour: the tRNS data as read (2 or 6 bytes) and whether a
  // tRNS chunk was seen.
  bool hasKey = false;
  std::array<uint8_t, 6> key{};
  // Indexed: the current palette length; the pixel data may widen it.
  int paletteLen = 0;
};

// The bytes of the image data inflated: each row of the image, or of each
// pass with pixels, its filter byte and its samples.
uint64_t imageDataSize(const PNGHeader& h);

// Decodes the image data, which begin with the IDAT chunk whose header has
// just been read (its running CRC started) and whose data length is
// firstLength. On success the stream stands before the stored CRC of the
// IDAT chunk that holds the end of the compressed stream, and img holds the
// pixels (for an indexed image, info.paletteLen has been widened by the
// indices; the caller fills the palette).
Error decodeImageData(ChunkStream& stream, uint32_t firstLength, const PNGHeader& header,
                      ColorInfo& info, Image& img, const DecodeOptions& options,
                      DecodeTrace& trace);

}  // namespace quillmere::pngdec
