// Which colour becomes entry 0, the one the engine draws as transparent, what
// the file stores under a transparent entry, and the straight colours of
// semi-transparent images: from PNG bytes, as paint programs save them.
#include "transparent_entry.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "png_builder.h"
#include "png_palette.h"
#include "quillmere/png.h"
#include "quillmere/vesk.h"

namespace quillmere {
namespace {

using test::Bytes;
using Rgba = std::array<uint8_t, 4>;
using Pixels = std::function<Rgba(uint32_t x, uint32_t y)>;

// An 8-bit RGBA file (colour type 6), or RGB (type 2) without its alpha.
Bytes rgbaFile(uint32_t width, uint32_t height, const Pixels& pixel, bool withAlpha = true) {
  // Samples are gathered row by row, left to right, four for each pixel even without alpha; the
  // flag goes on to makeRgbaPng, so a pixel function need not know which kind of file it feeds.
  Bytes rgba;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const Rgba p = pixel(x, y);
      rgba.insert(rgba.end(), p.begin(), p.end());
    }
  }
  return test::makeRgbaPng(width, height, rgba, withAlpha);
}

// A 16-bit RGBA file of the samples each pixel gives.
Bytes rgba16File(uint32_t width, uint32_t height,
                 const std::function<std::array<uint16_t, 4>(uint32_t, uint32_t)>& pixel) {
  std::vector<uint16_t> samples;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const auto p = pixel(x, y);
      samples.insert(samples.end(), p.begin(), p.end());
    }
  }
  // Colour type 6 at 16 bits means four samples a pixel, so the 16 and the 4 given to packRows
  // must agree with the depth and type given to makePng.
  return test::makePng(width, height, 16, 6, test::packRows(samples, width, height, 16, 4, false));
}

// The first entries as the file stores them, R, G, B and A.
using Stored = std::vector<StoredEntry>;

// What the caller tells the conversion.
struct Told {
  // A case that gives {} gets these defaults: no special folder and no key from an earlier
  // version.
  AssetFolder folder = AssetFolder::Other;
  std::optional<Rgb> previousKey;
};

// One row of the table: a file, what the caller tells the conversion, and either the leading
// palette entries or the refusal's message. An accepted case leaves error out, and first need not
// cover the whole palette.
struct Case {
  const char* name;
  Bytes file;
  Told told;
  Stored first;            // the first entries, as stored; empty: refused
  const char* error = "";  // the refusal's message
};

// kClear and kBlack share the RGB 0, 0, 0 and differ in alpha alone; cases that use both make the
// colour stored under the transparent entry clash with an opaque one.
constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kRed{200, 0, 0, 255}, kBlue{0, 0, 200, 255}, kGreen{0, 160, 0, 255};
constexpr Rgba kBlack{0, 0, 0, 255};

Told inSystem() { return {AssetFolder::System, std::nullopt}; }
Told withKey(Rgb key) { return {AssetFolder::Other, key}; }

// A 4 x 2 picture: the top-left pixel, then (1, 0) and the rest.
Bytes picture(Rgba corner, Rgba next, Rgba rest, bool withAlpha = true) {
  // The test for next looks at the column alone, so next fills both pixels of column 1, and rest
  // covers (0, 1) as well as columns 2 and 3. Read row by row, the colours first appear as corner,
  // next, rest, the order the expected entries rely on.
  return rgbaFile(
      4, 2,
      [=](uint32_t x, uint32_t y) { return x == 0 && y == 0 ? corner
                                           : x == 1         ? next
                                                            : rest; },
      withAlpha);
}

// 256 reds, 0 to 255, at one alpha: a semi-transparent ramp.
Bytes ramp(uint8_t alpha) {
  // The width of 256 gives each red once, as uint8_t(x) does not wrap before x = 256. The ramp
  // therefore fills a 256-entry palette exactly, with no room for an extra entry.
  return rgbaFile(256, 1, [=](uint32_t x, uint32_t) { return Rgba{uint8_t(x), 0, 0, alpha}; });
}

// In the expected lists entry 0 is the chosen colour, and the others follow in the order a
// row-by-row scan first meets them. For example, red, blue and green with green as the key gives
// green, red, blue.
std::vector<Case> cases() {
  std::vector<Case> out = {
      {"a transparent corner storing black, no other black: black, as it always was",
       picture(kClear, kRed, kBlue),
       {},
       {{0, 0, 0, 0}, {200, 0, 0, 255}, {0, 0, 200, 255}}},
      {"transparent pixels away from an opaque corner: theirs is entry 0, the corner's next",
       picture(kRed, {10, 20, 30, 0}, kBlue),
       {},
       {{10, 20, 30, 0}, {200, 0, 0, 255}}},
      {"transparent pixels storing black beside black outlines: magenta",
       picture(kClear, kBlack, kRed),
       {},
       {{255, 0, 255, 0}, {0, 0, 0, 255}, {200, 0, 0, 255}}},
      {"magenta taken too: cyan",
       picture(kClear, kBlack, {255, 0, 255, 255}),
       {},
       {{0, 255, 255, 0}, {0, 0, 0, 255}}},
      {"the stored colour and all six taken: the lowest free RGB",
       rgbaFile(9, 1,
                [](uint32_t x, uint32_t) {
                  // Black is taken by an opaque pixel, as are magenta, cyan, yellow, red, green
                  // and blue. Counting up from 0, 0, 0, the opaque 0, 0, 1 is taken too, which
                  // leaves 0, 0, 2 for the transparent entry.
                  static constexpr Rgba kRow[] = {
                      {0, 0, 0, 0},       {0, 0, 0, 255},     {0, 0, 1, 255},
                      {255, 0, 255, 255}, {0, 255, 255, 255}, {255, 255, 0, 255},
                      {255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255}};
                  return kRow[x];
                }),
       {},
       {{0, 0, 2, 0}, {0, 0, 0, 255}, {0, 0, 1, 255}}},
      {"the stored colour taken by a semi-transparent entry as the file stores it",
       picture({255, 255, 255, 0}, {255, 255, 255, 128}, kRed),
       {},
       {{255, 0, 255, 0}, {255, 255, 255, 128}}},
      {"16 bits: the high bytes of the stored samples",
       rgba16File(3, 1,
                  [](uint32_t x, uint32_t) {
                    // The transparent pixel stands between two opaque reds, so the corner is not
                    // the source of entry 0. Its samples lose their low bytes: 0x1234 becomes
                    // 0x12, 0x5678 becomes 0x56 and 0x9ABC becomes 0x9A.
                    return x == 1 ? std::array<uint16_t, 4>{0x1234, 0x5678, 0x9ABC, 0}
                                  : std::array<uint16_t, 4>{0xFFFF, 0, 0, 0xFFFF};
                  }),
       {},
       {{0x12, 0x56, 0x9A, 0}, {255, 0, 0, 255}}},
      {"grey with alpha: the grey",
       test::makePng(3, 1, 8, 4, Bytes{0, 200, 255, 77, 0, 200, 255}),
       {},
       {{77, 77, 77, 0}, {200, 200, 200, 255}}},
      {"a tRNS colour key: the key colour",
       test::makePng(3, 1, 8, 2, Bytes{0, 1, 2, 3, 10, 200, 30, 1, 2, 3},
                     test::chunk("tRNS", {0, 10, 0, 200, 0, 30})),
       {},
       {{10, 200, 30, 0}, {1, 2, 3, 255}}},
  };

  // A System set: the window's wallpaper (32 x 32) at the top-left corner,
  // its frame beside it, and a shop's arrow on the key colour, whose corner
  // is (128, 0); the rest is key colour too. With transparency, the key is
  // saved as transparent pixels (storing 9, 9, 9) instead.
  const auto systemSet = [](bool withTransparency) {
    return rgbaFile(160, 80, [=](uint32_t x, uint32_t y) {
      // The two blues alternate from (0, 0), where x + y is even, so kBlue is met first and the
      // darker blue second.
      if (x < 32 && y < 32) return (x + y) % 2 == 0 ? kBlue : Rgba{0, 0, 150, 255};
      // A red border 4 pixels wide around a green inside. That green stays opaque even when
      // withTransparency is set.
      if (x < 64 && y < 32) return x < 36 || x >= 60 || y < 4 || y >= 28 ? kRed : kGreen;
      // A triangle that narrows downwards: row 4 spans x = 132 to 139, row 11 has x = 132 alone.
      // The coordinates are unsigned, so the bounds must be tested before x - 132 and 12 - y,
      // which would otherwise wrap round. Starting at x = 132 and y = 4 keeps (128, 0) on the key
      // colour.
      const bool arrow = x >= 132 && y >= 4 && y < 12 && x - 132 < 12 - y;
      if (arrow) return Rgba{250, 250, 250, 255};
      return withTransparency ? Rgba{9, 9, 9, 0} : kGreen;
    });
  };
  out.push_back({"a System set: the arrows' corner, not the wallpaper",
                 systemSet(false),
                 inSystem(),
                 {{0, 160, 0, 255}, {0, 0, 200, 255}, {0, 0, 150, 255}}});
  // The same pixels as the case before; the folder alone moves the choice from (128, 0) to (0, 0).
  out.push_back({"160 x 80 outside System: the top-left corner",
                 systemSet(false),
                 {},
                 {{0, 0, 200, 255}, {0, 0, 150, 255}, {200, 0, 0, 255}}});
  out.push_back({"a System set with transparent pixels: theirs",
                 systemSet(true),
                 inSystem(),
                 {{9, 9, 9, 0}, {0, 0, 200, 255}, {0, 0, 150, 255}}});
  out.push_back({"a chipset with an opaque transparent tile and transparent pixels: theirs",
                 rgbaFile(480, 256,
                          [](uint32_t x, uint32_t y) {
                            // (296, 135) is the rule pixel of a 480 x 256 image, so green would be
                            // entry 0 if row 200 held no transparent pixels. Here it comes after
                            // red, which the scan meets first.
                            if (x == 296 && y == 135) return kGreen;
                            return y == 200 ? Rgba{1, 1, 1, 0} : kRed;
                          }),
                 {},
                 {{1, 1, 1, 0}, {200, 0, 0, 255}, {0, 160, 0, 255}}});

  // The file's own key, from the version seen before.
  out.push_back({"the previous key, opaque in the image: entry 0",
                 picture(kRed, kBlue, kGreen, false),
                 withKey({0, 160, 0}),
                 {{0, 160, 0, 255}, {200, 0, 0, 255}, {0, 0, 200, 255}}});
  // The key is one step of green away from the image's 160, so a near match must not count.
  out.push_back({"the previous key missing from the image: the corner",
                 picture(kRed, kBlue, kGreen, false),
                 withKey({0, 161, 0}),
                 {{200, 0, 0, 255}, {0, 0, 200, 255}}});
  // The key colour is in the image and opaque, yet it stays an ordinary entry, third in scan
  // order.
  out.push_back({"the previous key beside transparent pixels: theirs",
                 picture(kRed, kClear, kGreen),
                 withKey({0, 160, 0}),
                 {{0, 0, 0, 0}, {200, 0, 0, 255}, {0, 160, 0, 255}}});
  // The RGB of the key is there, but at alpha 128; a match needs an opaque pixel.
  out.push_back({"the previous key only semi-transparent: the corner",
                 picture(kRed, {255, 255, 255, 128}, kGreen),
                 withKey({255, 255, 255}),
                 {{200, 0, 0, 255}, {255, 255, 255, 128}}});

  // Semi-transparent colours as the file stores them.
  for (uint8_t alpha : {2, 16, 64, 128, 200, 224, 254}) {
    // Low alphas are the hard ones: at alpha 2, reds 0, 1 and 2 multiplied by alpha and rounded to
    // 8 bits would all be 0, yet each must come back as its own entry.
    out.push_back({"a ramp of 256 reds at one alpha",
                   ramp(alpha),
                   {},
                   {{0, 0, 0, alpha}, {1, 0, 0, alpha}, {2, 0, 0, alpha}}});
  }
  out.push_back({"a ramp beside transparent pixels: the transparent entry first",
                 rgbaFile(101, 1,
                          [](uint32_t x, uint32_t) {
                            return x == 0 ? Rgba{5, 6, 7, 0} : Rgba{uint8_t(x), 0, 0, 200};
                          }),
                 {},
                 {{5, 6, 7, 0}, {1, 0, 0, 200}, {2, 0, 0, 200}}});
  out.push_back({"257 semi-transparent colours: refused as ever",
                 rgbaFile(257, 1,
                          [](uint32_t x, uint32_t) {
                            // At x = 256 the cast would wrap to red 0 again and repeat the first
                            // colour, so the last pixel needs a colour of its own to make 257.
                            return x < 256 ? Rgba{uint8_t(x), 0, 0, 200} : Rgba{0, 9, 0, 200};
                          }),
                 {},
                 {},
                 "source and destination do not match at pixel: 3x0"});
  // An 8-bit value v widens to 16 bits as v * 257, its byte twice: 100 gives 0x6464 and alpha 128
  // gives 0x8080. The opaque blue at x = 0 takes entry 0, so the pixel under test is entry 1.
  const auto sixteen = [](uint16_t red) {
    return rgba16File(2, 1, [=](uint32_t x, uint32_t) {
      return x == 0 ? std::array<uint16_t, 4>{0, 0, 0xFFFF, 0xFFFF}
                    : std::array<uint16_t, 4>{red, 0, 0, 128 * 257};
    });
  };
  out.push_back({"16-bit semi-transparent samples that are multiples of 257",
                 sixteen(100 * 257),
                 {},
                 {{0, 0, 255, 255}, {100, 0, 0, 128}}});
  // 100 * 257 + 1 is 0x6465, whose two bytes differ, so no 8-bit sample widens to it; the message
  // names that pixel, 1x0.
  out.push_back({"a 16-bit semi-transparent sample off a multiple of 257: refused",
                 sixteen(100 * 257 + 1),
                 {},
                 {},
                 "source and destination do not match at pixel: 1x0"});
  return out;
}

TEST(TransparentEntryTest, EntryZeroAndItsStoredColour) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    MemoryReader in(c.file);
    ConvertOptions options;
    options.folder = c.told.folder;
    options.previousKey = c.told.previousKey;
    auto converted = ConvertPNGToVeskPNG(in, options);
    // A refused file has no image to write, so the round trip below is skipped.
    if (c.first.empty()) {
      ASSERT_FALSE(converted);
      EXPECT_EQ(converted.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(converted) << converted.error().message();
    // This must come before the loop, which indexes the palette up to the length of the expected
    // list.
    ASSERT_GE(converted->palette.size(), c.first.size());
    for (size_t i = 0; i < c.first.size(); ++i) {
      EXPECT_EQ(storedEntryOf(converted->palette[i]), c.first[i]) << "entry " << i;
    }
    // The written file reads every pixel as the source does, and its
    // transparent pixels have index 0 where any are.
    MemoryWriter out;
    // EncodePNG returns an error that tests true on failure, so false here means the file was
    // written.
    ASSERT_FALSE(EncodePNG(out, converted.value()));
    MemoryReader srcIn(c.file), outIn(out.bytes());
    auto src = DecodePNG(srcIn);
    auto written = DecodePNG(outIn);
    ASSERT_TRUE(src && written);
    for (int32_t y = 0; y < src->height(); ++y) {
      for (int32_t x = 0; x < src->width(); ++x) {
        // Colours stored under alpha 0 do not count in this comparison: where black was replaced
        // by magenta, the pixels must still be equal. The stored colour is checked through
        // storedEntryOf above.
        ASSERT_EQ(written->at(x, y), src->at(x, y)) << x << "x" << y;
        if (src->at(x, y) == Color{}) {
          ASSERT_EQ(written->row(y)[x], 0) << x << "x" << y;
        }
      }
    }
  }
}

// A paletted file's own key: entry 0's stored colour where the rule pixel
// has another index; the conversion reports it, of the file read or of the
// one it made.
TEST(TransparentEntryTest, OwnKeyOfAPalettedFile) {
  // Three entries: magenta is index 0, and the images below use indices 0 and 1.
  const Bytes plte = {255, 0, 255, 10, 20, 30, 40, 50, 60};
  struct OwnKeyCase {
    const char* name;
    Bytes file;
    AssetFolder folder;
    std::optional<Rgb> ownKey;
  } keyCases[] = {
      {"the corner is index 0: no own key", test::makeIndexedPng(2, 1, plte, {}, Bytes{0, 1}),
       AssetFolder::Other, std::nullopt},
      {"the corner has index 1: entry 0's colour",
       test::makeIndexedPng(2, 1, plte, Bytes{0}, Bytes{1, 0}), AssetFolder::Other,
       Rgb{255, 0, 255}},
      {"converted with transparent pixels away from the corner", picture(kRed, {1, 2, 3, 0}, kBlue),
       AssetFolder::Other, Rgb{1, 2, 3}},
      {"converted from the corner", picture(kClear, kRed, kBlue), AssetFolder::Other, std::nullopt},
  };
  for (const OwnKeyCase& c : keyCases) {
    SCOPED_TRACE(c.name);
    MemoryReader in(c.file);
    // A starting value that no case expects shows that the conversion wrote the result, even where
    // it is to be empty.
    std::optional<Rgb> ownKey = Rgb{7, 7, 7};
    ConvertOptions options;
    options.folder = c.folder;
    (void)ConvertPNGToVeskPNG(in, options, &ownKey);
    EXPECT_EQ(ownKey, c.ownKey);
  }
  // Refused: the key held before stays.
  const Bytes tooMany = rgbaFile(300, 1, [](uint32_t x, uint32_t) {
    // The high bits of x go into green, so x = 256 gives 0, 1, 0 and not red 0 again: 300
    // different opaque colours, more than a palette's 256.
    return Rgba{uint8_t(x), uint8_t(x >> 8), 0, 255};
  });
  MemoryReader tooManyIn(tooMany);
  std::optional<Rgb> ownKey = Rgb{7, 7, 7};
  EXPECT_FALSE(ConvertPNGToVeskPNG(tooManyIn, {}, &ownKey));
  // The extra parentheses keep the macro from taking the commas inside the braces as separators of
  // its own arguments.
  EXPECT_EQ(ownKey, (Rgb{7, 7, 7}));
}

// 480 x 256 gives (296, 135) in either folder, while 160 x 80 gives (128, 0) in System alone. The
// swapped sizes and 160 x 81 show that both dimensions must match exactly; otherwise the answer is
// the top-left corner.
TEST(TransparentEntryTest, RulePixels) {
  struct RuleCase {
    int32_t width, height;
    AssetFolder folder;
    int32_t x, y;
  } ruleCases[] = {
      {480, 256, AssetFolder::Other, 296, 135}, {480, 256, AssetFolder::System, 296, 135},
      {160, 80, AssetFolder::System, 128, 0},   {160, 80, AssetFolder::Other, 0, 0},
      {80, 160, AssetFolder::System, 0, 0},     {160, 81, AssetFolder::System, 0, 0},
      {256, 480, AssetFolder::Other, 0, 0},
  };
  for (const RuleCase& c : ruleCases) {
    const PixelPosition p = rulePixel(c.width, c.height, c.folder);
    EXPECT_EQ(p.x, c.x) << c.width << "x" << c.height;
    EXPECT_EQ(p.y, c.y) << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace quillmere
