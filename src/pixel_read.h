// The pixel read of each Image kind from its stored samples: the one
// definition, for Image::at and the row reads, and for the conversion's
// passes, which work on stored samples and read only the pixels they must.
#pragma once

#include <cstdint>
#include <vector>

#include "quillmere/image.h"

namespace quillmere::pixel {

inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// floor(c x 257 x a / 255) for 8-bit straight alpha.
inline uint16_t straight8(uint32_t c, uint32_t a) { return uint16_t(c * 257 * a / 255); }

// floor(c x a / 65535) for 16-bit straight alpha.
inline uint16_t straight16(uint32_t c, uint32_t a) { return uint16_t(c * a / 65535); }

// The read of the pixel whose stored samples begin at p; a paletted pixel
// past the palette reads as transparent black.
inline Color read(ImageKind kind, const uint8_t* p, const std::vector<Color>& palette) {
  switch (kind) {
    case ImageKind::Gray8: {
      uint16_t y = uint16_t(p[0] * 257);
      return {y, y, y, 0xFFFF};
    }
    case ImageKind::Gray16: {
      uint16_t y = be16(p);
      return {y, y, y, 0xFFFF};
    }
    case ImageKind::RGBA8:
      return {uint16_t(p[0] * 257), uint16_t(p[1] * 257), uint16_t(p[2] * 257),
              uint16_t(p[3] * 257)};
    case ImageKind::NRGBA8:
      return {straight8(p[0], p[3]), straight8(p[1], p[3]), straight8(p[2], p[3]),
              uint16_t(p[3] * 257)};
    case ImageKind::RGBA16:
      return {be16(p), be16(p + 2), be16(p + 4), be16(p + 6)};
    case ImageKind::NRGBA16: {
      uint32_t a = be16(p + 6);
      return {straight16(be16(p), a), straight16(be16(p + 2), a), straight16(be16(p + 4), a),
              uint16_t(a)};
    }
    case ImageKind::Paletted:
      return p[0] < palette.size() ? palette[p[0]] : Color{};
  }
  return {};
}

}  // namespace quillmere::pixel
