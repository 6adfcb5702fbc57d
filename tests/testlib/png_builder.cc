/*
 * Puts PNG files together from the bottom up: chunk frames bytes with length, type and CRC, the
 * deflate helpers make the pixel data, and pngOf or makePng joins the pieces behind the signature.
 * Chunk order and contents are not checked, so a test can reorder, leave out or mis-size parts at
 * will. packRows and filterAdaptively share one predictor for their filters. patchByte and
 * withBadCrc change bytes that are already built.
 */
#include "png_builder.h"

#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <stdexcept>

namespace quillmere::test {

namespace {

// The byte that filter `type` predicts from the neighbours to the left (a),
// above (b) and above left (c); type 0, and any type not defined, predicts 0.
int predictor(uint8_t type, int a, int b, int c) {
  switch (type) {
    case 1:
      return a;
    case 2:
      return b;
    case 3:
      return (a + b) / 2;
    case 4: {
      // Paeth: the neighbour nearest to a + b - c wins, ties going to a, then b. With a = 10, b =
      // 20, c = 12 the estimate is 18, the distances are 8, 2 and 6, and b is returned.
      int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    }
    default:
      return 0;
  }
}

}  // namespace

uint32_t crc32Of(std::span<const uint8_t> bytes) {
  return uint32_t(::crc32(0L, bytes.data(), uInt(bytes.size())));
}

uint32_t readBE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void appendBE32(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

Bytes chunk(std::string_view type, std::span<const uint8_t> data) {
  assert(type.size() == 4);
  Bytes out;
  appendBE32(out, uint32_t(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  // Skips the 4 length bytes, which the CRC leaves out. It is computed in full before out grows,
  // so the span is still valid then.
  appendBE32(out, crc32Of(std::span(out).subspan(4)));
  return out;
}

Bytes chunk(std::string_view type, std::initializer_list<uint8_t> data) {
  return chunk(type, std::span<const uint8_t>(data.begin(), data.size()));
}

Bytes ihdrData(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType, uint8_t interlace,
               uint8_t compression, uint8_t filter) {
  Bytes d;
  appendBE32(d, width);
  appendBE32(d, height);
  // Interlace comes last in the file, though the parameters have it before compression and filter.
  d.insert(d.end(), {depth, colorType, compression, filter, interlace});
  return d;
}

Bytes zlibCompress(std::span<const uint8_t> data, int level) {
  uLongf size = compressBound(uLong(data.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, data.data(), uLong(data.size()), level) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

Bytes concat(std::initializer_list<std::span<const uint8_t>> parts) {
  Bytes out;
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes be32(uint32_t v) {
  Bytes out;
  appendBE32(out, v);
  return out;
}

Bytes prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + ptrdiff_t(n)); }

Bytes suffix(const Bytes& b, size_t from) { return Bytes(b.begin() + ptrdiff_t(from), b.end()); }

Bytes ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType, uint8_t interlace,
           uint8_t compression) {
  return chunk("IHDR", ihdrData(w, h, depth, colorType, interlace, compression));
}

Bytes idat(std::span<const uint8_t> data) { return chunk("IDAT", data); }

Bytes iend() { return chunk("IEND", std::span<const uint8_t>()); }

Bytes filledChunk(std::string_view type, size_t n, uint8_t fill) {
  return chunk(type, Bytes(n, fill));
}

Bytes pngOf(std::initializer_list<Bytes> chunks) {
  Bytes out(std::begin(kSignature), std::end(kSignature));
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

Bytes withBadCrc(Bytes c) {
  // The last byte belongs to the CRC, so type and data stay intact; c must not be empty.
  c.back() ^= 1;
  return c;
}

Bytes chunkHead(uint32_t length, std::string_view type) {
  Bytes out;
  appendBE32(out, length);
  out.insert(out.end(), type.begin(), type.end());
  return out;
}

Bytes rawDeflate(std::span<const uint8_t> data, bool sync) {
  z_stream zs{};
  // Negative window bits ask zlib for raw deflate, without header and trailer.
  if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // The bound is meant for a single Z_FINISH call; 64 more bytes leave room for what a sync flush
  // adds.
  Bytes out(deflateBound(&zs, uLong(data.size())) + 64);
  zs.next_in = const_cast<uint8_t*>(data.data());
  zs.avail_in = uInt(data.size());
  zs.next_out = out.data();
  zs.avail_out = uInt(out.size());
  int status = deflate(&zs, sync ? Z_SYNC_FLUSH : Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  // One call must do it all: a finished stream reports Z_STREAM_END, a sync flush Z_OK. Testing
  // after deflateEnd keeps a throw from leaking zlib's state.
  if (status != (sync ? Z_OK : Z_STREAM_END)) throw std::runtime_error("deflate failed");
  return out;
}

uint32_t adlerOf(std::span<const uint8_t> data) {
  return uint32_t(adler32(1, data.data(), uInt(data.size())));
}

Bytes zlibOf(const Bytes& header, const Bytes& deflated, uint32_t adler) {
  return concat({header, deflated, be32(adler)});
}

Bytes packRows(const std::vector<uint16_t>& samples, uint32_t w, uint32_t h, unsigned depth,
               unsigned channels, bool interlace, const std::function<uint8_t(uint32_t)>& filter) {
  // Bytes back to the same sample of the pixel on the left, at least 1: 16-bit RGBA gives 8, 1-bit
  // grey (1 + 7) / 8 = 1.
  const size_t bpp = (depth * channels + 7) / 8;
  Bytes out;
  auto pass = [&](uint32_t x0, uint32_t y0, uint32_t dx, uint32_t dy) {
    Bytes prev;
    for (uint32_t y = y0, row = 0; y < h; y += dy, ++row) {
      Bytes cur;
      uint32_t acc = 0, bits = 0;
      for (uint32_t x = x0; x < w; x += dx) {
        for (unsigned c = 0; c < channels; ++c) {
          uint16_t s = samples[(size_t(y) * w + x) * channels + c];
          if (depth == 16) {
            cur.push_back(uint8_t(s >> 8));
            cur.push_back(uint8_t(s));
            continue;
          }
          // s must fit in depth bits, or it would spill into the samples before it. Depths 1, 2, 4
          // and 8 divide 8, so bits meets 8 exactly.
          acc = acc << depth | s;
          bits += depth;
          if (bits == 8) {
            cur.push_back(uint8_t(acc));
            acc = bits = 0;
          }
        }
      }
      // Fills the last byte with zero bits on the right: 3 samples of 2 bits are 6 bits and move
      // up by 2.
      if (bits > 0) cur.push_back(uint8_t(acc << (8 - bits)));
      if (prev.empty()) prev.assign(cur.size(), 0);
      uint8_t type = filter ? filter(row) : 0;
      out.push_back(type);
      for (size_t i = 0; i < cur.size(); ++i) {
        int a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
        // The difference wraps modulo 256: 5 less a predicted 10 is stored as 251.
        out.push_back(uint8_t(cur[i] - predictor(type, a, b, c)));
      }
      prev = cur;
    }
  };
  if (!interlace) {
    pass(0, 0, 1, 1);
    return out;
  }
  const uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  for (const auto& p : passes) {
    // Without this test a pass with no columns, such as the second one when w is 4 or less, would
    // still write a filter byte for each of its rows.
    if (p[0] < w && p[1] < h) pass(p[0], p[1], p[2], p[3]);
  }
  return out;
}

Bytes filterAdaptively(std::span<const uint8_t> pixels, size_t rowBytes, size_t bpp) {
  assert(rowBytes > 0 && pixels.size() % rowBytes == 0);
  const size_t height = pixels.size() / rowBytes;
  const Bytes zeros(rowBytes, 0);
  Bytes out, best(rowBytes), trial(rowBytes);
  out.reserve(height * (1 + rowBytes));
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* cur = &pixels[y * rowBytes];
    const uint8_t* prev = y == 0 ? zeros.data() : cur - rowBytes;
    // Higher than any real sum, so type 0 is taken first; a later type must be strictly smaller to
    // replace it.
    uint64_t bestSum = UINT64_MAX;
    uint8_t bestType = 0;
    for (uint8_t type = 0; type <= 4; ++type) {
      uint64_t sum = 0;
      for (size_t i = 0; i < rowBytes; ++i) {
        int a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
        trial[i] = uint8_t(cur[i] - predictor(type, a, b, c));
        // Read as signed, 255 counts as 1 and 128 as 128, so a small step down costs as little as
        // a small step up.
        sum += uint64_t(std::abs(int(int8_t(trial[i]))));
      }
      if (sum < bestSum) {
        bestSum = sum;
        bestType = type;
        best.swap(trial);
      }
    }
    out.push_back(bestType);
    out.insert(out.end(), best.begin(), best.end());
  }
  return out;
}

Bytes idatChunks(std::span<const uint8_t> stream, size_t size) {
  assert(size > 0);
  Bytes out;
  // 20000 bytes at a size of 8192 become chunks of 8192, 8192 and 3616; a size of 0 would never
  // advance.
  for (size_t at = 0; at < stream.size(); at += size) {
    const Bytes c = chunk("IDAT", stream.subspan(at, std::min(size, stream.size() - at)));
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

Bytes makePng(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType,
              std::span<const uint8_t> rawScanlines, std::span<const uint8_t> beforeIdat,
              uint8_t interlace) {
  return concat({kSignature, chunk("IHDR", ihdrData(width, height, depth, colorType, interlace)),
                 beforeIdat, chunk("IDAT", zlibCompress(rawScanlines)),
                 chunk("IEND", std::span<const uint8_t>())});
}

Bytes makeRgbaPng(uint32_t width, uint32_t height, std::span<const uint8_t> rgba, bool withAlpha) {
  assert(rgba.size() == size_t(width) * height * 4);
  size_t channels = withAlpha ? 4 : 3;
  Bytes raw;
  raw.reserve(size_t(height) * (1 + width * channels));
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
      raw.insert(raw.end(), p, p + channels);
    }
  }
  return makePng(width, height, 8, withAlpha ? 6 : 2, raw);
}

Bytes makeIndexedPng(uint32_t width, uint32_t height, std::span<const uint8_t> plte,
                     std::span<const uint8_t> trns, std::span<const uint8_t> indices) {
  assert(indices.size() == size_t(width) * height);
  Bytes raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), indices.begin() + size_t(y) * width,
               indices.begin() + size_t(y + 1) * width);
  }
  Bytes before = chunk("PLTE", plte);
  // An empty trns means no tRNS chunk at all, not one of length 0.
  if (!trns.empty()) before = concat({before, chunk("tRNS", trns)});
  return makePng(width, height, 8, 3, raw, before);
}

void patchByte(Bytes& bytes, size_t offset, uint8_t value, bool fixCrc) {
  bytes.at(offset) = value;
  if (!fixCrc) return;
  size_t pos = 8;
  while (pos + 12 <= bytes.size()) {
    // Read after the patch, so a changed length field steers the walk from here on.
    size_t len = readBE32(&bytes[pos]);
    size_t end = pos + 8 + len;  // offset of the CRC
    // The first chunk that ends after offset. For offset 28 in kGood: pos 8, len 13, end 29, so
    // the new CRC goes to 29 to 32. An offset inside the signature also stops at the first chunk.
    if (offset < end + 4) {
      // The chunk claims more bytes than there are, so it has no whole CRC to rewrite and the
      // patch stands alone.
      if (end + 4 > bytes.size()) return;
      uint32_t crc = crc32Of(std::span(bytes).subspan(pos + 4, len + 4));
      bytes[end] = uint8_t(crc >> 24);
      bytes[end + 1] = uint8_t(crc >> 16);
      bytes[end + 2] = uint8_t(crc >> 8);
      bytes[end + 3] = uint8_t(crc);
      return;
    }
    pos = end + 4;
  }
}

Bytes patched(Bytes b, size_t offset, uint8_t value, bool fixCrc) {
  patchByte(b, offset, value, fixCrc);
  return b;
}

}  // namespace quillmere::test
