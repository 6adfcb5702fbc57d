// How a palette entry is held in an indexed PNG file: straight-alpha 8-bit
// R, G, B in PLTE and A in tRNS. The writer stores each entry in this form,
// and the conversion checks its result against what the file will read back,
// so both go through these two functions.
#pragma once

#include <cstdint>

#include "quillmere/image.h"

namespace quillmere {

struct StoredEntry {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const StoredEntry&, const StoredEntry&) = default;
};

// The stored form of an entry whose read is the premultiplied 16-bit colour c.
// Unpremultiplying rounds down, so a semi-transparent entry may not read back
// as it was: (1, 1, 1, 2) x 257 is stored as RGB 127 with alpha 2.
constexpr StoredEntry toStoredEntry(Color c) {
  if (c.a == 0xFFFF) {
    return {uint8_t(c.r >> 8), uint8_t(c.g >> 8), uint8_t(c.b >> 8), 255};
  }
  if (c.a == 0) return {};
  // c x 65535 < 2^32, so 32-bit arithmetic is exact. A colour channel above
  // its alpha (not a valid premultiplied colour) wraps around modulo 256.
  auto unpremultiply = [a = uint32_t(c.a)](uint32_t v) { return uint8_t((v * 0xFFFFu / a) >> 8); };
  return {unpremultiply(c.r), unpremultiply(c.g), unpremultiply(c.b), uint8_t(c.a >> 8)};
}

// The stored form of a palette colour of the conversion: a straight one as
// it is, a premultiplied one unpremultiplied from its read.
constexpr StoredEntry storedEntryOf(PaletteColor p) {
  if (p.straight) return {p.r, p.g, p.b, p.a};
  return toStoredEntry(p.read());
}

// What a decoder reads for a stored entry: floor(C x 257 x A / 255) and
// A x 257, which is C x 257 for an opaque entry.
constexpr Color readStoredEntry(StoredEntry e) {
  auto premultiply = [a = uint32_t(e.a)](uint32_t v) { return uint16_t(v * 257 * a / 255); };
  return {premultiply(e.r), premultiply(e.g), premultiply(e.b), uint16_t(e.a * 257)};
}

}  // namespace quillmere
