// Which colour becomes entry 0, the one the engine draws as transparent (it
// ignores tRNS), and which colour the file stores under it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "quillmere/image.h"
#include "quillmere/vesk.h"

namespace quillmere {

struct PixelPosition {
  int32_t x = 0, y = 0;
};

// The pixel whose colour is the transparent one where the image has no
// transparent pixel: in a 480 x 256 chipset sheet (296, 135), in its
// transparent tile; in a 160 x 80 System set (128, 0), the corner of the shop's
// arrows, since its top-left corner is the window's wallpaper, drawn opaque;
// else the top-left corner.
PixelPosition rulePixel(int32_t width, int32_t height, AssetFolder folder);

// What the colour scan met of the fully transparent pixels: those that read
// as transparent black (alpha 0, and with straight alpha whatever colour they
// store).
struct TransparentPixels {
  bool any = false;
  // The R, G, B that the first of them in row order stores (the high bytes
  // of 16-bit samples).
  Rgb firstStored;
};

// Puts entry 0 first among colours, the image's distinct palette colours in
// the order of their first occurrence (all fully transparent pixels as one,
// transparent black), keeping the order of the rest:
//   - with transparent pixels, their colour, stored as transparentKey says;
//   - else the opaque colour previousKey, where colours hold it;
//   - else ruleColour, the colour of the rule pixel.
void putEntryZeroFirst(std::vector<PaletteColor>& colours, const TransparentPixels& transparent,
                       PaletteColor ruleColour, const std::optional<Rgb>& previousKey);

// The colour stored under the transparent entry: one that no other entry
// stores, so that a paint program that ignores transparency does not merge
// it with a real colour. Wanted, where free; else the first free of magenta,
// cyan, yellow, red, green and blue; else the lowest free RGB value. colours
// are the image's (transparent black among them is the transparent entry
// itself, and does not count).
Rgb transparentKey(Rgb wanted, const std::vector<PaletteColor>& colours);

// The own key of a paletted image: the colour its entry 0 stores where its
// rule pixel does not have index 0. Of a converted image, and of a decoded
// paletted one with all its rows.
std::optional<Rgb> ownKeyOf(const PalettedImage& image, AssetFolder folder);
std::optional<Rgb> ownKeyOf(const Image& paletted, AssetFolder folder);

}  // namespace quillmere
