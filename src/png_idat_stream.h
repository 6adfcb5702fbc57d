// The PNG decoder's compressed stream: the data of consecutive IDAT chunks
// joined, the zlib header and trailer checked here, the deflate data inflated
// raw by zlib. The rows of the image data (png_rows.cc) read from it.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "png_decode_internal.h"
#include "quillmere/image.h"

namespace quillmere::pngdec {

// Compressed bytes are handed to the inflater in blocks of at most this many,
// each from the current IDAT chunk only. This fixes exactly which bytes count
// as taken: stray bytes after the end of the stream inside the last block
// pass unnoticed, bytes of the chunk beyond it are "too much pixel data".
inline constexpr size_t kInputBlock = 4096;
// Inflated bytes produced per inflate call: large enough that zlib stays on
// its fast path, and unrelated to the declared image size.
inline constexpr size_t kOutputBlock = 64 * 1024;
// The smallest step in which row and pass storage grow.
inline constexpr uint64_t kMinGrowth = 64 * 1024;

// Grows buf so that it holds at least need bytes, doubling its size but never
// past full (the most it will ever need). False when memory runs out. The
// buffers of the image data all grow this way, as inflated bytes arrive.
inline bool growTo(ByteBuffer& buf, uint64_t need, uint64_t full) {
  if (need <= buf.size()) return true;
  uint64_t target = std::max<uint64_t>({need, uint64_t(buf.size()) * 2, kMinGrowth});
  target = std::min<uint64_t>({target, full, uint64_t(SIZE_MAX)});
  if (need > target) return false;  // more than the address space holds
  if (buf.resize(size_t(target))) return true;
  return target > need && buf.resize(size_t(need));
}

class IdatStream {
 public:
  IdatStream(ChunkStream& stream, uint32_t firstLength) : stream_(stream), left_(firstLength) {}
  ~IdatStream() {
    if (inflating_) ::inflateEnd(&zs_);
  }
  IdatStream(const IdatStream&) = delete;
  IdatStream& operator=(const IdatStream&) = delete;

  // Sets up the inflater and reads the zlib header.
  Error start();
  // Reads exactly n inflated bytes into buf, growing it as they arrive.
  // Once a row, so it stays inline with the row loop.
  Error readRow(ByteBuffer& buf, uint64_t n) {
    uint64_t have = 0;
    while (have < n) {
      if (outPos_ == outEnd_ && !produce()) return faultError(false);
      size_t take = size_t(std::min<uint64_t>(n - have, outEnd_ - outPos_));
      if (!growTo(buf, have + take, n)) return outOfMemory();
      std::memcpy(buf.data() + have, out_.data() + outPos_, take);
      have += take;
      outPos_ += take;
    }
    return {};
  }
  // After the last row: the compressed stream, trailer included, must end
  // here and the current IDAT chunk with it. The stream then stands before
  // that chunk's CRC.
  Error finish();

 private:
  // Why the inflated data stopped.
  enum class Fault : uint8_t {
    None,
    Eof,       // the stream ended inside the IDAT chunks
    Failed,    // failure_ holds the chunk layer's format error or the stream's own
    Corrupt,   // the deflate data are corrupt
    Checksum,  // the Adler-32 trailer does not match the inflated data
    Memory,    // zlib ran out of memory
  };

  Fault fill();
  Fault shortRead(Got got);
  Fault takeInput(uint8_t* out, size_t n);
  bool produce();
  void readTrailer();
  std::string corruptText() const;
  Error faultInHeader(Fault fault);
  Error faultError(bool atEnd);

  ChunkStream& stream_;
  // Data bytes of the current IDAT chunk not yet taken into a block.
  uint64_t left_;
  z_stream zs_{};
  bool inflating_ = false;
  uint8_t in_[kInputBlock];
  ByteBuffer out_;
  size_t outPos_ = 0;
  size_t outEnd_ = 0;
  uint32_t adler_ = 1;  // Adler-32 of everything inflated so far
  // Deflate bytes (zlib header excluded) that the inflater has consumed.
  uint64_t deflateTaken_ = 0;
  uint64_t corruptAt_ = 0;
  bool ended_ = false;  // the deflate data have ended
  Fault fault_ = Fault::None;
  Error failure_;
};

}  // namespace quillmere::pngdec
