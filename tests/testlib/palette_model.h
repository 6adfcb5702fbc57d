// The conversion's palette rules written plainly, from pixel reads and stored
// samples, sharing no code with the library's passes: the reference that the
// differential tests and the fuzz target hold the library against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "quillmere/image.h"
#include "quillmere/vesk.h"

namespace quillmere::model {

// The pixel that tells the transparent colour where no pixel is transparent.
inline std::pair<int32_t, int32_t> rulePixel(const Image& src, AssetFolder folder) {
  if (src.width() == 480 && src.height() == 256) return {296, 135};
  if (folder == AssetFolder::System && src.width() == 160 && src.height() == 80) return {128, 0};
  return {0, 0};
}

// The R, G, B that the pixel at (x, y) stores: its samples, the high bytes of
// 16-bit ones.
inline Rgb storedRgb(const Image& src, int32_t x, int32_t y) {
  const uint8_t* p = src.row(y) + size_t(x) * bytesPerPixel(src.kind());
  switch (src.kind()) {
    case ImageKind::RGBA8:
    case ImageKind::NRGBA8:
      return {p[0], p[1], p[2]};
    case ImageKind::RGBA16:
    case ImageKind::NRGBA16:
      return {p[0], p[2], p[4]};
    default:
      return {};
  }
}

// The R, G, B that the file stores for an entry: a straight one as it is, a
// premultiplied one unpremultiplied from its read as the writer does.
inline Rgb storedRgbOf(PaletteColor c) {
  if (c.straight || c.a == 255) return {c.r, c.g, c.b};
  if (c.a == 0) return {};
  const uint32_t a = c.a * 257u;
  auto straight = [&](uint32_t v) { return uint8_t((v * 257u * 0xFFFFu / a) >> 8); };
  return {straight(c.r), straight(c.g), straight(c.b)};
}

// The straight colour that the pixel at (x, y) stores, as a file would hold
// it, or none where 8 bits cannot hold it: every transparent pixel is
// transparent black; a premultiplied pixel stores a straight colour only
// when opaque; 16-bit samples must be multiples of 257.
inline std::optional<PaletteColor> straightColour(const Image& src, int32_t x, int32_t y) {
  const uint8_t* p = src.row(y) + size_t(x) * bytesPerPixel(src.kind());
  auto eight = [](const uint8_t* s) { return s[0] == s[1]; };
  const bool allZero =
      std::all_of(p, p + bytesPerPixel(src.kind()), [](uint8_t v) { return v == 0; });
  switch (src.kind()) {
    case ImageKind::Gray8:
      return PaletteColor{p[0], p[0], p[0], 255};
    case ImageKind::Gray16:
      if (!eight(p)) return std::nullopt;
      return PaletteColor{p[0], p[0], p[0], 255};
    case ImageKind::NRGBA8:
      if (p[3] == 0) return PaletteColor{};
      return PaletteColor::fromStored(p[0], p[1], p[2], p[3]);
    case ImageKind::RGBA8:
      if (allZero) return PaletteColor{};
      if (p[3] != 255) return std::nullopt;
      return PaletteColor{p[0], p[1], p[2], 255};
    case ImageKind::NRGBA16:
      if (p[6] == 0 && p[7] == 0) return PaletteColor{};
      if (!eight(p) || !eight(p + 2) || !eight(p + 4) || !eight(p + 6)) return std::nullopt;
      return PaletteColor::fromStored(p[0], p[2], p[4], p[6]);
    case ImageKind::RGBA16:
      if (allZero) return PaletteColor{};
      if (!eight(p) || !eight(p + 2) || !eight(p + 4) || p[6] != 255 || p[7] != 255) {
        return std::nullopt;
      }
      return PaletteColor{p[0], p[2], p[4], 255};
    case ImageKind::Paletted:
      return std::nullopt;
  }
  return std::nullopt;
}

// Puts entry 0 in front of colours, the image's distinct colours in the order
// of their first occurrence (transparent black for all transparent pixels):
// with transparent pixels (firstTransparent, what the first of them stores)
// their entry, stored over the first free of firstTransparent, magenta, cyan,
// yellow, red, green, blue and the RGB values from (0, 0, 0) up; else the
// previous key where the image has it opaque; else ruleColour. False where
// the colour to put in front is not among colours.
inline bool putEntryZeroFirst(std::vector<PaletteColor>& colours,
                              const std::optional<Rgb>& firstTransparent,
                              const std::optional<Rgb>& previousKey, PaletteColor ruleColour) {
  auto front = [&](PaletteColor was, PaletteColor entry) {
    auto it = std::find(colours.begin(), colours.end(), was);
    if (it == colours.end()) return false;
    colours.erase(it);
    colours.insert(colours.begin(), entry);
    return true;
  };
  if (firstTransparent) {
    std::vector<Rgb> taken;
    for (const PaletteColor& c : colours) {
      if (!(c == PaletteColor{})) taken.push_back(storedRgbOf(c));
    }
    std::vector<Rgb> tries = {*firstTransparent, {255, 0, 255}, {0, 255, 255}, {255, 255, 0},
                              {255, 0, 0},       {0, 255, 0},   {0, 0, 255}};
    for (uint32_t v = 0; v < 300; ++v) {
      tries.push_back({uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    }
    for (Rgb t : tries) {
      if (std::find(taken.begin(), taken.end(), t) != taken.end()) continue;
      return front(PaletteColor{}, PaletteColor::fromStored(t.r, t.g, t.b, 0));
    }
    return false;
  }
  if (previousKey) {
    const PaletteColor opaque{previousKey->r, previousKey->g, previousKey->b, 255};
    if (front(opaque, opaque)) return true;
  }
  return front(ruleColour, ruleColour);
}

}  // namespace quillmere::model
