#include "png_builder.h"

#include <zlib.h>

#include <cassert>
#include <stdexcept>

namespace quillmere::testing {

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
  appendBE32(out, crc32Of(std::span(out).subspan(4)));
  return out;
}

Bytes chunk(std::string_view type, std::initializer_list<uint8_t> data) {
  return chunk(type, std::span<const uint8_t>(data.begin(), data.size()));
}

Bytes ihdrData(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType,
               uint8_t interlace, uint8_t compression, uint8_t filter) {
  Bytes d;
  appendBE32(d, width);
  appendBE32(d, height);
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

Bytes makePng(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType,
              std::span<const uint8_t> rawScanlines, std::span<const uint8_t> beforeIdat,
              uint8_t interlace) {
  return concat({kSignature,
                 chunk("IHDR", ihdrData(width, height, depth, colorType, interlace)),
                 beforeIdat, chunk("IDAT", zlibCompress(rawScanlines)),
                 chunk("IEND", std::span<const uint8_t>())});
}

Bytes makeRgbaPng(uint32_t width, uint32_t height, std::span<const uint8_t> rgba,
                  bool withAlpha) {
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
  if (!trns.empty()) before = concat({before, chunk("tRNS", trns)});
  return makePng(width, height, 8, 3, raw, before);
}

void patchByte(Bytes& bytes, size_t offset, uint8_t value, bool fixCrc) {
  bytes.at(offset) = value;
  if (!fixCrc) return;
  size_t pos = 8;
  while (pos + 12 <= bytes.size()) {
    size_t len = readBE32(&bytes[pos]);
    size_t end = pos + 8 + len;  // offset of the CRC
    if (offset < end + 4) {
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

}  // namespace quillmere::testing
