// The steps of a conversion, reachable from the tests and the benchmark.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "quillmere/error.h"
#include "quillmere/image.h"
#include "quillmere/vesk.h"

namespace quillmere {

// The palette colour of a pixel read: the low byte of each channel. As a key,
// R is the low byte, then G, then B, A the high byte.
constexpr PaletteColor paletteColorOf(Color c) {
  return {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), uint8_t(c.a)};
}
constexpr uint32_t paletteKey(PaletteColor p) {
  return uint32_t(p.r) | uint32_t(p.g) << 8 | uint32_t(p.b) << 16 | uint32_t(p.a) << 24;
}
// With 16 or fewer entries the writer would store 4 bits a pixel or fewer;
// 17 keeps every written file at 8 bits.
inline constexpr size_t kMinPaletteLen = 17;

constexpr PaletteColor paletteColorOfKey(uint32_t key) {
  return {uint8_t(key), uint8_t(key >> 8), uint8_t(key >> 16), uint8_t(key >> 24)};
}

// The palette of the premultiplied colours of the pixel reads: entry 0 as
// ConvertPNGToVeskPNG tells, the other colours in the order of their first
// occurrence, row by row, then transparent-black fillers up to 17 entries.
// More than 256 colours gives ErrVeskPaletteTooBig with the count of all of
// them.
Result<std::vector<PaletteColor>> getVeskPaletteList(const Image& src,
                                                     const ConvertOptions& options = {});

// The same palette of the straight colours that the source stores, for an
// image whose semi-transparent colours do not read back exactly as
// premultiplied 8-bit ones; none where it would hold more than 256 colours or
// a colour that 8 bits cannot hold.
std::optional<std::vector<PaletteColor>> getStraightPaletteList(const Image& src,
                                                                const ConvertOptions& options = {});

// Sets every index of dest, which has src's bounds, to the entry of dest's
// palette nearest to src's pixel. A pixel whose channels are all 8-bit exact
// gets the first entry equal to its colour.
void remapToPalette(const Image& src, PalettedImage& dest);

// Checks that every pixel of dest, as the written file will read it back,
// reads exactly like the pixel of src. The first mismatch in row order is
// reported.
Error comparePixels(const Image& src, const PalettedImage& dest);

// What a conversion did, for the tests: whether each pixel's index came from
// the scan (every pixel reading 8-bit exact), and whether the check failed
// with the premultiplied palette, so that the straight one was tried.
struct ConvertTrace {
  bool scannedIndices = false;
  bool triedStraight = false;
};

// The conversion of a decoded image: everything after the decoding.
Result<PalettedImage> convertImage(const Image& src, const ConvertOptions& options = {},
                                   ConvertTrace* trace = nullptr);

}  // namespace quillmere
