// The choice of entry 0 and of the colour stored under a transparent entry.
#include "transparent_entry.h"

#include <algorithm>
#include <array>

#include "png_palette.h"

namespace quillmere {
namespace {

// Each rule pixel lies inside its sheet (296 < 480 and 135 < 256, 128 < 160), so once the size
// matches it can index the pixels without a bounds check.
constexpr int32_t kChipsetWidth = 480, kChipsetHeight = 256;
constexpr PixelPosition kChipsetRulePixel{296, 135};
constexpr int32_t kSystemSetWidth = 160, kSystemSetHeight = 80;
constexpr PixelPosition kSystemSetRulePixel{128, 0};

constexpr PaletteColor kTransparentBlack{0, 0, 0, 0};

// Colours that pixel art seldom uses, tried in this order.
constexpr Rgb kKeyCandidates[] = {{255, 0, 255}, {0, 255, 255}, {255, 255, 0},
                                  {255, 0, 0},   {0, 255, 0},   {0, 0, 255}};

// Red goes in the top byte, so {255, 0, 255} gives 0xFF00FF; transparentKey unpacks its result in
// the same order.
uint32_t rgbValue(Rgb c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }

Rgb rgbOf(StoredEntry e) { return {e.r, e.g, e.b}; }

// Where was is not among colours, entry is still inserted and the list grows by one.
void moveToFront(std::vector<PaletteColor>& colours, PaletteColor was, PaletteColor entry) {
  auto at = std::find(colours.begin(), colours.end(), was);
  if (at != colours.end()) colours.erase(at);
  colours.insert(colours.begin(), entry);
}

}  // namespace

PixelPosition rulePixel(int32_t width, int32_t height, AssetFolder folder) {
  // The chipset size counts in any folder, the System set's only in System: a 160 x 80 image
  // elsewhere gets (0, 0).
  if (width == kChipsetWidth && height == kChipsetHeight) return kChipsetRulePixel;
  if (folder == AssetFolder::System && width == kSystemSetWidth && height == kSystemSetHeight) {
    return kSystemSetRulePixel;
  }
  return {};
}

Rgb transparentKey(Rgb wanted, const std::vector<PaletteColor>& colours) {
  // At most 256 values, sorted: no allocation for a lookup of a few.
  std::array<uint32_t, 256> taken;
  size_t n = 0;
  for (const PaletteColor& c : colours) {
    // The size test keeps the write below within the array however long colours is.
    if (c == kTransparentBlack || n == taken.size()) continue;
    taken[n++] = rgbValue(rgbOf(storedEntryOf(c)));
  }
  // Only the first n slots have been set, so the sort and the searches must both end there.
  std::sort(taken.begin(), taken.begin() + n);
  auto isFree = [&](uint32_t v) {
    return !std::binary_search(taken.begin(), taken.begin() + n, v);
  };
  if (isFree(rgbValue(wanted))) return wanted;
  for (Rgb candidate : kKeyCandidates) {
    if (isFree(rgbValue(candidate))) return candidate;
  }
  // At most 255 others: one of the first 256 values is free.
  uint32_t v = 0;
  while (!isFree(v)) ++v;
  return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

void putEntryZeroFirst(std::vector<PaletteColor>& colours, const TransparentPixels& transparent,
                       PaletteColor ruleColour, const std::optional<Rgb>& previousKey) {
  if (transparent.any) {
    // If an opaque magenta is present and firstStored is magenta too, the key becomes cyan, where
    // that is free.
    const Rgb key = transparentKey(transparent.firstStored, colours);
    moveToFront(colours, kTransparentBlack, PaletteColor::fromStored(key.r, key.g, key.b, 0));
    return;
  }
  if (previousKey) {
    // The match includes alpha: a semi-transparent entry with the same R, G, B does not count, and
    // the rule colour is used instead.
    const PaletteColor opaque{previousKey->r, previousKey->g, previousKey->b, 255};
    if (std::find(colours.begin(), colours.end(), opaque) != colours.end()) {
      moveToFront(colours, opaque, opaque);
      return;
    }
  }
  moveToFront(colours, ruleColour, ruleColour);
}

std::optional<Rgb> ownKeyOf(const PalettedImage& image, AssetFolder folder) {
  if (image.width <= 0 || image.height <= 0 || image.palette.empty()) return std::nullopt;
  const PixelPosition rule = rulePixel(image.width, image.height, folder);
  // Row by row: a chipset's rule pixel is at 135 x 480 + 296 = 65096. Index 0 there means that
  // entry 0 is already the rule's choice.
  if (image.pix[size_t(rule.y) * size_t(image.width) + size_t(rule.x)] == 0) return std::nullopt;
  return rgbOf(storedEntryOf(image.palette[0]));
}

std::optional<Rgb> ownKeyOf(const Image& paletted, AssetFolder folder) {
  // The row count is checked before row(rule.y) is read, since an image can have fewer rows
  // allocated than its height.
  if (paletted.kind() != ImageKind::Paletted || paletted.width() <= 0 || paletted.height() <= 0 ||
      paletted.rowsAllocated() < paletted.height() || paletted.palette().empty()) {
    return std::nullopt;
  }
  const PixelPosition rule = rulePixel(paletted.width(), paletted.height(), folder);
  if (paletted.row(rule.y)[rule.x] == 0) return std::nullopt;
  // The stored colours come first; the palette's read is converted back only where there are none.
  if (!paletted.storedRgb().empty()) return paletted.storedRgb()[0];
  return rgbOf(toStoredEntry(paletted.palette()[0]));
}

}  // namespace quillmere
