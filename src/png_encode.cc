// The PNG writer: an indexed PNG with the full palette, tRNS up to the last
// entry that is not opaque, unfiltered rows in one zlib stream at level 6,
// IDAT chunks of 32768 bytes but the last, and no other chunk.
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "error_texts.h"
#include "png_palette.h"
#include "quillmere/buffers.h"
#include "quillmere/png.h"

namespace quillmere {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

// Every IDAT chunk but the last holds exactly this many bytes of the stream.
constexpr size_t kIdatChunkSize = 32768;
// A chunk's length and type before its data, its CRC after them.
constexpr size_t kChunkHead = 8;
constexpr size_t kChunkTail = 4;

// libdeflate's level 6, whose zlib header reads 78 9C: deflate with a 32 KiB
// window, the level field saying "default", no preset dictionary.
constexpr int kCompressionLevel = 6;

void putBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Sends a chunk whose n data bytes already sit at chunk + kChunkHead, with
// kChunkTail bytes of room after them, in one write.
Error writeChunk(ByteWriter& out, const char* type, uint8_t* chunk, size_t n) {
  putBE32(chunk, uint32_t(n));
  std::memcpy(chunk + 4, type, 4);
  putBE32(chunk + kChunkHead + n, libdeflate_crc32(0, chunk + 4, 4 + n));
  return out.write(chunk, kChunkHead + n + kChunkTail);
}

// Compressors kept from one image to the next. Made afresh for each image, a
// compressor's 656 KiB are too large for the C heap to reuse: the system
// would map them and fault them in page by page every time, which costs as
// much as compressing a small image.
class CompressorPool {
 public:
  // A compressor for the caller alone, or null when memory runs out.
  libdeflate_compressor* take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (count_ > 0) return kept_[--count_];
    }
    return libdeflate_alloc_compressor(kCompressionLevel);
  }

  void give(libdeflate_compressor* compressor) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (count_ < kept_.size()) {
        kept_[count_++] = compressor;
        return;
      }
    }
    libdeflate_free_compressor(compressor);
  }

 private:
  std::mutex mutex_;
  // As many as the pass writes images at once, at most.
  std::array<libdeflate_compressor*, 16> kept_{};
  size_t count_ = 0;
};

// Never destroyed: a conversion may still be under way on another thread
// when the program ends.
CompressorPool& compressorPool() {
  static CompressorPool* pool = new CompressorPool;
  return *pool;
}

struct CompressorReturn {
  void operator()(libdeflate_compressor* c) const { compressorPool().give(c); }
};

// The writer's buffers: from the caller's kept ones where given, and back to
// them (or let go) as soon as they are done with.
class WriterBuffer {
 public:
  WriterBuffer(ConversionBuffers* kept, size_t n)
      : kept_(kept), buffer_(kept != nullptr ? kept->take(n) : ByteBuffer()) {}
  ~WriterBuffer() { done(); }
  WriterBuffer(const WriterBuffer&) = delete;
  WriterBuffer& operator=(const WriterBuffer&) = delete;

  ByteBuffer& get() { return buffer_; }
  void done() {
    if (kept_ != nullptr) kept_->give(std::move(buffer_));
    buffer_ = ByteBuffer();
  }

 private:
  ConversionBuffers* kept_;
  ByteBuffer buffer_;
};

// Compresses the image data, all rows at once, into one zlib stream, and
// sends it as IDAT chunks, each copied out behind its chunk header. The rows
// are let go once compressed.
Error writeImageData(ByteWriter& out, WriterBuffer& rows, ConversionBuffers* kept) {
  std::unique_ptr<libdeflate_compressor, CompressorReturn> compressor(compressorPool().take());
  if (!compressor) return noMemoryError(pngenc::kZlibOutOfMemory);
  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), rows.get().size());
  WriterBuffer streamBuffer(kept, bound);
  ByteBuffer& stream = streamBuffer.get();
  if (!stream.resize(bound)) return noMemoryError(pngenc::kNoMemoryForIdatBuffer);
  const size_t length = libdeflate_zlib_compress(compressor.get(), rows.get().data(),
                                                 rows.get().size(), stream.data(), stream.size());
  // Within the bound the compressor always succeeds.
  if (length == 0) return plainError(pngenc::kZlibCompressionFailed);
  compressor.reset();
  rows.done();

  uint8_t chunk[kChunkHead + kIdatChunkSize + kChunkTail];
  for (size_t at = 0; at < length; at += kIdatChunkSize) {
    const size_t n = std::min(kIdatChunkSize, length - at);
    std::memcpy(chunk + kChunkHead, stream.data() + at, n);
    if (Error err = writeChunk(out, "IDAT", chunk, n)) return err;
  }
  return {};
}

int bitDepthFor(size_t paletteLen) {
  if (paletteLen <= 2) return 1;
  if (paletteLen <= 4) return 2;
  if (paletteLen <= 16) return 4;
  return 8;
}

// Packs the indices of one row from the most significant bits down; the last
// byte's unused low bits stay 0.
void packRow(const uint8_t* indices, int32_t width, int depth, uint8_t* out, size_t rowBytes) {
  std::memset(out, 0, rowBytes);
  const int perByte = 8 / depth;
  const unsigned mask = (1u << depth) - 1;
  for (int32_t x = 0; x < width; ++x) {
    int shift = 8 - depth * (x % perByte + 1);
    out[x / perByte] |= uint8_t((indices[x] & mask) << shift);
  }
}

}  // namespace

Error EncodePNG(ByteWriter& out, const PalettedImage& img) { return EncodePNG(out, img, nullptr); }

Error EncodePNG(ByteWriter& out, const PalettedImage& img, ConversionBuffers* buffers) {
  if (img.width <= 0 || img.height <= 0) {
    return formatError(std::string(pngenc::kInvalidImageSize) + pairText(img.width, img.height));
  }
  const size_t width = size_t(img.width);
  if (img.pix.size() / width < size_t(img.height)) {
    return Error::plain(std::string(pngenc::kImageHolds) + std::to_string(img.pix.size()) +
                        std::string(pngenc::kIndicesTooFewFor) + pairText(img.width, img.height));
  }
  const size_t paletteLen = img.palette.size();
  const int depth = bitDepthFor(paletteLen);

  if (Error err = out.write(kSignature, sizeof kSignature)) return err;

  uint8_t ihdr[kChunkHead + 13 + kChunkTail];
  uint8_t* d = ihdr + kChunkHead;
  putBE32(d, uint32_t(img.width));
  putBE32(d + 4, uint32_t(img.height));
  d[8] = uint8_t(depth);
  d[9] = 3;   // indexed colour
  d[10] = 0;  // deflate
  d[11] = 0;  // adaptive filtering, of which only None is used
  d[12] = 0;  // not interlaced
  if (Error err = writeChunk(out, "IHDR", ihdr, 13)) return err;

  if (paletteLen == 0 || paletteLen > 256) {
    return formatError(std::string(pngenc::kBadPaletteLength) + std::to_string(paletteLen));
  }
  StoredEntry stored[256];
  for (size_t i = 0; i < paletteLen; ++i) {
    stored[i] = storedEntryOf(img.palette[i]);
  }

  uint8_t plte[kChunkHead + 3 * 256 + kChunkTail];
  for (size_t i = 0; i < paletteLen; ++i) {
    plte[kChunkHead + 3 * i] = stored[i].r;
    plte[kChunkHead + 3 * i + 1] = stored[i].g;
    plte[kChunkHead + 3 * i + 2] = stored[i].b;
  }
  if (Error err = writeChunk(out, "PLTE", plte, 3 * paletteLen)) return err;

  // tRNS runs up to the last entry that is not opaque; later ones get no byte.
  size_t trnsLen = paletteLen;
  while (trnsLen > 0 && stored[trnsLen - 1].a == 255) --trnsLen;
  if (trnsLen > 0) {
    uint8_t trns[kChunkHead + 256 + kChunkTail];
    for (size_t i = 0; i < trnsLen; ++i) trns[kChunkHead + i] = stored[i].a;
    if (Error err = writeChunk(out, "tRNS", trns, trnsLen)) return err;
  }

  // The image data: each row its filter byte None and the row's indices,
  // packed below 8 bits.
  static constexpr uint8_t kFilterNone = 0;
  const size_t rowBytes = (width * size_t(depth) + 7) / 8;
  const size_t rowsSize = (1 + rowBytes) * size_t(img.height);
  WriterBuffer rowsBuffer(buffers, rowsSize);
  ByteBuffer& rows = rowsBuffer.get();
  if (!rows.resize(rowsSize)) return noMemoryError(pngenc::kNoMemoryForRow);
  for (int32_t y = 0; y < img.height; ++y) {
    uint8_t* row = rows.data() + (1 + rowBytes) * size_t(y);
    const uint8_t* indices = img.pix.data() + size_t(y) * width;
    row[0] = kFilterNone;
    if (depth == 8) {
      std::memcpy(row + 1, indices, width);
    } else {
      packRow(indices, img.width, depth, row + 1, rowBytes);
    }
  }
  if (Error err = writeImageData(out, rowsBuffer, buffers)) return err;

  return out.write(kIend, sizeof kIend);
}

}  // namespace quillmere
