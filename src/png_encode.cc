// The PNG writer: an indexed PNG with the full palette, tRNS up to the last
// entry that is not opaque, unfiltered rows in one zlib stream at level 6,
// IDAT chunks of 32768 bytes but the last, and no other chunk.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "adler32.h"
#include "error_texts.h"
#include "png_palette.h"
#include "quillmere/png.h"

namespace quillmere {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

// The compressed stream goes out through one buffer of this size: every IDAT
// chunk but the last holds exactly this many bytes.
constexpr size_t kIdatBufferSize = 32768;
// A chunk's length and type before its data, its CRC after them.
constexpr size_t kChunkHead = 8;
constexpr size_t kChunkTail = 4;

constexpr int kCompressionLevel = 6;
constexpr int kWindowBits = 15;  // 32 KiB window: the header reads 78 9C
constexpr int kMemLevel = 8;     // zlib's default, as deflateInit uses
// Deflate with a 32 KiB window, the level field saying "default", no
// preset dictionary; a multiple of 31 read as a big-endian number.
constexpr uint8_t kZlibHeader[2] = {0x78, 0x9C};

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
  uint32_t crc = uint32_t(crc32(0, chunk + 4, uInt(4 + n)));
  putBE32(chunk + kChunkHead + n, crc);
  return out.write(chunk, kChunkHead + n + kChunkTail);
}

// Compresses the image data into one zlib stream and sends it as IDAT chunks.
// The compressor writes straight into the free part of the IDAT buffer, so its
// output is handed over in pieces that never overrun the buffer, and every
// chunk but the last leaves full.
class IdatWriter {
 public:
  explicit IdatWriter(ByteWriter& out) : out_(out) {}
  IdatWriter(const IdatWriter&) = delete;
  IdatWriter& operator=(const IdatWriter&) = delete;
  ~IdatWriter() {
    if (started_) deflateEnd(&zs_);
  }

  Error start() {
    if (!chunk_.resize(kChunkHead + kIdatBufferSize + kChunkTail)) {
      return noMemoryError(pngenc::kNoMemoryForIdatBuffer);
    }
    std::memset(&zs_, 0, sizeof zs_);
    // Raw deflate, with the zlib header and the Adler-32 trailer written
    // here: the same stream as zlib's own wrapper makes, with a faster
    // checksum.
    int rc = deflateInit2(&zs_, kCompressionLevel, Z_DEFLATED, -kWindowBits, kMemLevel,
                          Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) return zlibError(rc);
    started_ = true;
    return append(kZlibHeader, sizeof kZlibHeader);
  }

  // Compresses n bytes of image data.
  Error write(const uint8_t* data, size_t n) {
    adler_ = adler32Update(adler_, data, n);
    return run(data, n, Z_NO_FLUSH);
  }

  // Ends the stream and sends what remains in the buffer as the last chunk.
  Error finish() {
    if (Error err = run(nullptr, 0, Z_FINISH)) return err;
    uint8_t trailer[4];
    putBE32(trailer, adler_);
    if (Error err = append(trailer, sizeof trailer)) return err;
    if (used_ == 0) return {};  // the stream ended on a full chunk
    return sendChunk();
  }

 private:
  // Bytes of the stream made here rather than by the compressor.
  Error append(const uint8_t* data, size_t n) {
    while (n > 0) {
      size_t take = std::min(n, kIdatBufferSize - used_);
      std::memcpy(chunk_.data() + kChunkHead + used_, data, take);
      used_ += take;
      data += take;
      n -= take;
      if (used_ == kIdatBufferSize) {
        if (Error err = sendChunk()) return err;
      }
    }
    return {};
  }

  Error run(const uint8_t* data, size_t n, int flush) {
    zs_.next_in = data;
    zs_.avail_in = uInt(n);  // a row is at most 2^31 bytes
    for (;;) {
      zs_.next_out = chunk_.data() + kChunkHead + used_;
      zs_.avail_out = uInt(kIdatBufferSize - used_);
      int rc = deflate(&zs_, flush);
      used_ = kIdatBufferSize - zs_.avail_out;
      if (rc == Z_STREAM_ERROR) return zlibError(rc);
      if (used_ == kIdatBufferSize) {
        if (Error err = sendChunk()) return err;
        if (rc != Z_STREAM_END) continue;  // more output may be pending
      }
      if (flush == Z_FINISH ? rc == Z_STREAM_END : zs_.avail_in == 0) return {};
    }
  }

  Error sendChunk() {
    Error err = writeChunk(out_, "IDAT", chunk_.data(), used_);
    used_ = 0;
    return err;
  }

  static Error zlibError(int rc) {
    if (rc == Z_MEM_ERROR) return noMemoryError(pngenc::kZlibOutOfMemory);
    return plainError(pngenc::kZlibCompressionFailed);
  }

  ByteWriter& out_;
  ByteBuffer chunk_;  // head, kIdatBufferSize bytes of data, tail
  size_t used_ = 0;
  uint32_t adler_ = 1;  // of the image data so far
  z_stream zs_;
  bool started_ = false;
};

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

Error EncodePNG(ByteWriter& out, const PalettedImage& img) {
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
    stored[i] = toStoredEntry(img.palette[i].read());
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

  IdatWriter idat(out);
  if (Error err = idat.start()) return err;
  static constexpr uint8_t kFilterNone = 0;
  if (depth == 8) {
    // Each row goes to the compressor straight from the index rows.
    for (int32_t y = 0; y < img.height; ++y) {
      if (Error err = idat.write(&kFilterNone, 1)) return err;
      if (Error err = idat.write(img.pix.data() + size_t(y) * width, width)) {
        return err;
      }
    }
  } else {
    const size_t rowBytes = (width * size_t(depth) + 7) / 8;
    ByteBuffer row;
    if (!row.resize(1 + rowBytes)) {
      return noMemoryError(pngenc::kNoMemoryForRow);
    }
    row.data()[0] = kFilterNone;
    for (int32_t y = 0; y < img.height; ++y) {
      packRow(img.pix.data() + size_t(y) * width, img.width, depth, row.data() + 1, rowBytes);
      if (Error err = idat.write(row.data(), 1 + rowBytes)) return err;
    }
  }
  if (Error err = idat.finish()) return err;

  return out.write(kIend, sizeof kIend);
}

}  // namespace quillmere
