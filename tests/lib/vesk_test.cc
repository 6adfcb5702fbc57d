#include "quillmere/vesk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "png_builder.h"
#include "png_palette.h"
#include "quillmere/png.h"
#include "sample_images.h"
#include "temp_dir.h"
#include "vesk_internal.h"

namespace quillmere {
namespace {

using test::Bytes;

// An image whose pixel (x, y) stores the bytes that pixel(x, y) returns.
Image makeImage(ImageKind kind, int32_t width, int32_t height,
                const std::function<Bytes(int32_t, int32_t)>& pixel) {
  Image img(kind, width, height);
  EXPECT_TRUE(img.ensureRows(height, true));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      Bytes p = pixel(x, y);
      EXPECT_EQ(p.size(), bytesPerPixel(kind));
      std::copy(p.begin(), p.end(), img.row(y) + size_t(x) * p.size());
    }
  }
  return img;
}

// An 8-bit premultiplied image from 32-bit keys (R in the low byte): any
// palette colour at all, one per pixel.
Image keyImage(int32_t width, int32_t height,
               const std::function<uint32_t(int32_t, int32_t)>& key) {
  return makeImage(ImageKind::RGBA8, width, height, [&](int32_t x, int32_t y) {
    uint32_t k = key(x, y);
    return Bytes{uint8_t(k), uint8_t(k >> 8), uint8_t(k >> 16), uint8_t(k >> 24)};
  });
}

Bytes be16(std::initializer_list<uint16_t> samples) {
  Bytes out(2 * samples.size());
  size_t i = 0;
  for (uint16_t s : samples) {
    out[i++] = uint8_t(s >> 8);
    out[i++] = uint8_t(s);
  }
  return out;
}

// Every pixel of dest, read from its palette as the file stores it, equals
// the source's read.
void expectSamePixels(const Image& src, const PalettedImage& dest) {
  ASSERT_EQ(src.width(), dest.width);
  ASSERT_EQ(src.height(), dest.height);
  for (int32_t y = 0; y < src.height(); ++y) {
    for (int32_t x = 0; x < src.width(); ++x) {
      PaletteColor entry = dest.palette.at(dest.pix[size_t(y) * dest.width + x]);
      ASSERT_EQ(readStoredEntry(storedEntryOf(entry)), src.at(x, y)) << x << "x" << y;
    }
  }
}

constexpr PaletteColor kTransparentBlack{0, 0, 0, 0};

TEST(VeskPaletteTest, FirstOccurrenceOrderFromTheTopLeft) {
  const uint32_t a = 0xFF0000FF, b = 0xFF00FF00, c = 0xFFFF0000;
  const uint32_t keys[2][4] = {{a, b, a, c}, {0, b, c, a}};
  Image src = keyImage(4, 2, [&](int32_t x, int32_t y) { return keys[y][x]; });
  auto converted = convertImage(src);
  ASSERT_TRUE(converted) << converted.error().message();
  // The transparent pixel's colour first, wherever it is; then the others
  // from the top-left corner on.
  std::vector<PaletteColor> expected = {
      kTransparentBlack, {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
  expected.resize(17, kTransparentBlack);
  EXPECT_EQ(converted->palette, expected);
  EXPECT_EQ(converted->pix, (std::vector<uint8_t>{1, 2, 1, 3, 0, 2, 3, 1}));
  expectSamePixels(src, converted.value());
}

// The count of distinct colours decides the palette's size, the fillers, and
// whether the image is refused; the count is always the full one.
TEST(VeskPaletteTest, SizeFillersAndTheLimit) {
  struct Case {
    int32_t colours;
    size_t paletteLen;  // 0: refused
  } cases[] = {{1, 17}, {16, 17}, {17, 17}, {200, 200}, {256, 256}, {257, 0}, {40000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colours);
    // Colour 0 is transparent black, at (0, 0); colour i > 0 is opaque with
    // the RGB of i x an odd constant, so all differ. Row 1 repeats row 0
    // backwards.
    Image src = keyImage(c.colours, 2, [&](int32_t x, int32_t y) {
      uint32_t i = uint32_t(y == 0 ? x : c.colours - 1 - x);
      return i == 0 ? 0 : (i * 2654435761u & 0xFFFFFF) | 0xFF000000;
    });
    auto converted = convertImage(src);
    if (c.paletteLen == 0) {
      ASSERT_FALSE(converted);
      EXPECT_TRUE(converted.error().is(ErrKind::ErrVeskPaletteTooBig));
      EXPECT_EQ(converted.error().PaletteLen(), c.colours);
      EXPECT_EQ(converted.error().message(),
                "Palette size is " + std::to_string(c.colours) + ", which is too big");
      continue;
    }
    ASSERT_TRUE(converted) << converted.error().message();
    const PalettedImage& img = converted.value();
    ASSERT_EQ(img.palette.size(), c.paletteLen);
    for (size_t i = size_t(c.colours); i < img.palette.size(); ++i) {
      EXPECT_EQ(img.palette[i], kTransparentBlack) << "filler " << i;
    }
    for (int32_t x = 0; x < c.colours; ++x) EXPECT_EQ(img.pix[x], x);
    expectSamePixels(src, img);
  }
}

TEST(VeskPaletteTest, ChipsetTakesEntryZeroFromItsTransparentTile) {
  const uint32_t tile = 0xFF112233, corner = 0xFF445566, ground = 0xFF778899;
  struct Case {
    int32_t width, height;
    std::vector<uint32_t> order;  // keys of the first entries
  } cases[] = {
      {480, 256, {tile, corner, ground}},
      {480, 255, {corner, ground, tile}},
      {256, 480, {corner, ground, tile}},  // (296, 135) lies outside
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    Image src = keyImage(c.width, c.height, [&](int32_t x, int32_t y) {
      if (x == 0 && y == 0) return corner;
      if (x == 296 && y == 135) return tile;
      if (x == 10 && y == 200) return tile;  // met again later: no new entry
      return ground;
    });
    auto palette = getVeskPaletteList(src);
    ASSERT_TRUE(palette);
    ASSERT_EQ(palette->size(), 17u);
    for (size_t i = 0; i < c.order.size(); ++i) {
      EXPECT_EQ(paletteKey(palette.value()[i]), c.order[i]) << "entry " << i;
    }
    EXPECT_EQ(palette.value()[c.order.size()], kTransparentBlack);
  }
}

// Past some two million colours the count goes on in bands of bitmaps, in
// memory that does not grow with it; the count is the same exact one. Keys
// spread by an odd multiplier (a bijection) touch every band.
TEST(VeskPaletteTest, MillionsOfColoursAreCountedExactly) {
  const int32_t side = 1449;  // just over 2^21 pixels
  for (uint32_t colours : {uint32_t{1} << 21, (uint32_t{1} << 21) + 1, uint32_t(side * side)}) {
    SCOPED_TRACE(colours);
    Image src(ImageKind::RGBA8, side, side);
    ASSERT_TRUE(src.ensureRows(side, false));
    for (uint32_t i = 0; i < uint32_t(side * side); ++i) {
      const uint32_t key = i % colours * 2654435761u;
      uint8_t* p = src.row(int32_t(i / side)) + size_t(i % side) * 4;
      p[0] = uint8_t(key), p[1] = uint8_t(key >> 8), p[2] = uint8_t(key >> 16),
      p[3] = uint8_t(key >> 24);
    }
    auto palette = getVeskPaletteList(src);
    ASSERT_FALSE(palette);
    EXPECT_TRUE(palette.error().is(ErrKind::ErrVeskPaletteTooBig));
    EXPECT_EQ(palette.error().PaletteLen(), int64_t(colours));
  }
}

// Pixel reads of the straight-alpha and 16-bit kinds decide the palette and
// whether every pixel can be held exactly.
TEST(VeskConvertTest, ExactAndInexactReads) {
  using Px = std::function<Bytes(int32_t, int32_t)>;
  struct Case {
    const char* name;
    ImageKind kind;
    Px pixel;                           // over a 4 x 3 image
    std::vector<PaletteColor> palette;  // the first entries; empty: refused
    const char* error;
  } cases[] = {
      {"transparent pixels share one entry, stored as the first of them",
       ImageKind::NRGBA8,
       [](int32_t x, int32_t) {
         return x == 3 ? Bytes{1, 2, 3, 255} : Bytes{uint8_t(x * 70), 9, 9, 0};
       },
       {PaletteColor::fromStored(0, 9, 9, 0), {1, 2, 3, 255}},
       nullptr},
      {"white at alpha 128 reads 128 x 257",
       ImageKind::NRGBA8,
       [](int32_t x, int32_t) {
         return x < 2 ? Bytes{255, 255, 255, 128} : Bytes{0, 0, 0, 255};
       },
       {{128, 128, 128, 128}, {0, 0, 0, 255}},
       nullptr},
      {"red 100 at alpha 128, not 8-bit exact, is stored as it is",
       ImageKind::NRGBA8,
       [](int32_t x, int32_t y) {
         return (x == 2 && y == 1) || (x == 1 && y == 2) ? Bytes{100, 0, 0, 128}
                                                         : Bytes{0, 0, 0, 255};
       },
       {{0, 0, 0, 255}, PaletteColor::fromStored(100, 0, 0, 128)},
       nullptr},
      {"16-bit samples of the form v x 257",
       ImageKind::RGBA16,
       [](int32_t x, int32_t) {
         return be16({uint16_t(x * 257), 0xFFFF, 0, 0xFFFF});
       },
       {{0, 255, 0, 255}, {1, 255, 0, 255}, {2, 255, 0, 255}, {3, 255, 0, 255}},
       nullptr},
      {"16-bit grey of the form v x 257",
       ImageKind::Gray16,
       [](int32_t x, int32_t y) { return be16({uint16_t((x + y) * 257)}); },
       {{0, 0, 0, 255}, {1, 1, 1, 255}, {2, 2, 2, 255}, {3, 3, 3, 255}},
       nullptr},
      {"one 16-bit sample whose bytes differ",
       ImageKind::RGBA16,
       [](int32_t x, int32_t y) {
         return be16({0, uint16_t(x == 3 && y == 1 ? 0x0102 : 0), 0, 0xFFFF});
       },
       {},
       "source and destination do not match at pixel: 3x1"},
      {"16-bit straight red at alpha 128 x 257",
       ImageKind::NRGBA16,
       [](int32_t, int32_t) {
         return be16({0xFFFF, 0, 0, 128 * 257});
       },
       {{128, 0, 0, 128}},
       nullptr},
      {"8-bit grey",
       ImageKind::Gray8,
       [](int32_t x, int32_t) { return Bytes{uint8_t(x * 80)}; },
       {{0, 0, 0, 255}, {80, 80, 80, 255}, {160, 160, 160, 255}, {240, 240, 240, 255}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image src = makeImage(c.kind, 4, 3, c.pixel);
    auto converted = convertImage(src);
    if (c.error) {
      ASSERT_FALSE(converted);
      EXPECT_TRUE(converted.error().is(ErrKind::Plain));
      EXPECT_EQ(converted.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(converted) << converted.error().message();
    // The palette keeps the premultiplied colours of the reads.
    ASSERT_GE(converted->palette.size(), c.palette.size());
    EXPECT_TRUE(std::equal(c.palette.begin(), c.palette.end(), converted->palette.begin()));
    expectSamePixels(src, converted.value());
  }
}

// Long rows: positions and first occurrences hold across the whole row.
TEST(VeskConvertTest, WideRowsKeepTheirPositions) {
  auto wide = [](int32_t badX) {
    return makeImage(ImageKind::RGBA16, 2500, 2, [=](int32_t x, int32_t y) {
      if (y == 0 && x == badX) return be16({0x0102, 0, 0, 0xFFFF});
      if (y == 1 && x == 3) return be16({0x0304, 0, 0, 0xFFFF});
      return be16({uint16_t(x / 1000 * 257), 0, 0, 0xFFFF});
    });
  };
  auto converted = convertImage(wide(2100));
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error().message(), "source and destination do not match at pixel: 2100x0");

  Image src = makeImage(ImageKind::RGBA8, 2500, 1, [](int32_t x, int32_t) {
    return Bytes{uint8_t(x / 1000), uint8_t(x == 1024 ? 9 : 0), 0, 255};
  });
  auto ok = convertImage(src);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->palette[1], (PaletteColor{1, 0, 0, 255}));
  EXPECT_EQ(ok->palette[2], (PaletteColor{1, 9, 0, 255}));
  EXPECT_EQ(ok->palette[3], (PaletteColor{2, 0, 0, 255}));
  EXPECT_EQ(ok->pix[1024], 2);
  EXPECT_EQ(ok->pix[2499], 3);
  expectSamePixels(src, ok.value());
}

TEST(VeskConvertTest, SixteenBitGreysDifferingInTheHighByteAreOneColour) {
  Image src = makeImage(ImageKind::Gray16, 2, 2, [](int32_t x, int32_t y) {
    return be16({uint16_t(x == 1 && y == 1 ? 0x1234 : 0x5634)});
  });
  auto palette = getVeskPaletteList(src);
  ASSERT_TRUE(palette);
  EXPECT_EQ(palette.value()[0], (PaletteColor{0x34, 0x34, 0x34, 0xFF}));
  EXPECT_EQ(palette.value()[1], kTransparentBlack);
  auto converted = convertImage(src);
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error().message(), "source and destination do not match at pixel: 0x0");
}

// A semi-transparent 16-bit colour can be 8-bit exact and still not survive
// the file: (1, 1, 1, 2) x 257 is stored as RGB 127 at alpha 2, which reads
// back as (255, 255, 255, 514). Such an image is refused, naming that pixel.
TEST(VeskConvertTest, RefusesColoursThatTheFileCannotHold) {
  for (ImageKind kind : {ImageKind::NRGBA16, ImageKind::RGBA16}) {
    SCOPED_TRACE(int(kind));
    const Bytes faint =
        kind == ImageKind::NRGBA16 ? be16({32768, 32768, 32768, 514}) : be16({257, 257, 257, 514});
    Image src = makeImage(kind, 3, 2, [&](int32_t x, int32_t y) {
      return x == 1 && y == 1 ? faint : be16({0, 0, 0xFFFF, 0xFFFF});
    });
    ASSERT_EQ(src.at(1, 1), (Color{257, 257, 257, 514}));

    // The in-memory image would read back alike; the stored file would not.
    auto palette = getVeskPaletteList(src);
    ASSERT_TRUE(palette);
    PalettedImage dest{3, 2, std::vector<uint8_t>(6), palette.value()};
    remapToPalette(src, dest);
    EXPECT_EQ(dest.at(1, 1), src.at(1, 1));

    auto converted = convertImage(src);
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error().message(), "source and destination do not match at pixel: 1x1");
  }
}

// The refusal names the first pixel that reads otherwise and what of it 8
// bits cannot store, so that the user can be told what to change.
TEST(VeskConvertTest, TheRefusalNamesThePixelAndWhatEightBitsCannotStore) {
  using Why = UnstorablePixel::Why;
  const auto at = [](int32_t px, int32_t py, Bytes bad, Bytes other) {
    return [=](int32_t x, int32_t y) { return x == px && y == py ? bad : other; };
  };
  const Bytes red8{255, 0, 0, 255};
  struct Case {
    const char* name;
    Image src;
    int32_t x, y;
    Why why;
  } cases[] = {
      {"an opaque 16-bit sample off a multiple of 257",
       makeImage(ImageKind::RGBA16, 4, 2,
                 at(3, 1, be16({0, 0x0102, 0, 0xFFFF}), be16({0, 0, 0, 0xFFFF}))),
       3, 1, Why::SixteenBitSample},
      {"16-bit grey", makeImage(ImageKind::Gray16, 2, 1, at(1, 0, be16({0x1234}), be16({0}))), 1, 0,
       Why::SixteenBitSample},
      {"a faint 16-bit straight colour",
       makeImage(ImageKind::NRGBA16, 3, 2,
                 at(1, 1, be16({32768, 32768, 32768, 514}), be16({0, 0, 0xFFFF, 0xFFFF}))),
       1, 1, Why::SixteenBitSample},
      {"a faint colour whose 16-bit samples are multiples of 257",
       makeImage(ImageKind::RGBA16, 3, 2,
                 at(1, 1, be16({257, 257, 257, 514}), be16({0, 0, 0xFFFF, 0xFFFF}))),
       1, 1, Why::PartlyTransparent},
      {"257 colours at alpha 200 that premultiply to fewer",
       makeImage(ImageKind::NRGBA8, 258, 1,
                 [&](int32_t x, int32_t) {
                   return x == 0    ? red8
                          : x < 257 ? Bytes{uint8_t(x - 1), 0, 0, 200}
                                    : Bytes{0, 9, 0, 200};
                 }),
       4, 0, Why::PartlyTransparent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto converted = convertImage(c.src);
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error().message(), "source and destination do not match at pixel: " +
                                               std::to_string(c.x) + "x" + std::to_string(c.y));
    const std::optional<UnstorablePixel>& pixel = converted.error().unstorablePixel();
    ASSERT_TRUE(pixel);
    EXPECT_EQ(pixel->x, c.x);
    EXPECT_EQ(pixel->y, c.y);
    EXPECT_EQ(pixel->why, c.why);
  }
}

// Every 8-bit straight-alpha pixel whose read is 8-bit exact survives the
// file's straight storage, so such sources convert as they always did.
TEST(VeskConvertTest, EveryExactStraight8BitColourSurvivesTheFile) {
  int exact = 0;
  for (int alpha = 0; alpha < 256; ++alpha) {
    for (int c = 0; c < 256; ++c) {
      Image src = makeImage(ImageKind::NRGBA8, 1, 1, [&](int32_t, int32_t) {
        return Bytes{uint8_t(c), uint8_t(c), uint8_t(c), uint8_t(alpha)};
      });
      const Color read = src.at(0, 0);
      if ((read.r >> 8) != (read.r & 0xFF)) continue;
      ++exact;
      PaletteColor entry = paletteColorOf(read);
      ASSERT_EQ(readStoredEntry(storedEntryOf(entry)), read) << "C " << c << " alpha " << alpha;
    }
  }
  EXPECT_GT(exact, 256 * 2);  // alpha 0 and 255 alone give 512
}

TEST(VeskConvertTest, ComparePixelsReportsTheFirstMismatchInRowOrder) {
  Image src = keyImage(3, 2, [](int32_t, int32_t) { return 0xFF000000u; });
  std::vector<PaletteColor> palette = {{0, 0, 0, 255}, {1, 0, 0, 255}};
  struct Case {
    PalettedImage dest;
    const char* message;  // nullptr: no error
  } cases[] = {
      {{3, 2, {0, 0, 0, 0, 0, 0}, palette}, nullptr},
      {{3, 2, {0, 0, 1, 1, 0, 0}, palette}, "source and destination do not match at pixel: 2x0"},
      {{3, 2, {0, 0, 0, 0, 0, 1}, palette}, "source and destination do not match at pixel: 2x1"},
      // An index past the palette reads as opaque black, as a decoder sees it.
      {{3, 2, {0, 0, 0, 0, 7, 0}, palette}, nullptr},
      {{2, 3, {0, 0, 0, 0, 0, 0}, palette}, "Src and dest image do not match in width"},
      {{3, 1, {0, 0, 0}, palette}, "Src and dest image do not match in height"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message ? c.message : "match");
    Error err = comparePixels(src, c.dest);
    EXPECT_EQ(err.message(), c.message ? c.message : "");
  }
}

// Pixels that are not 8-bit exact go to the nearest entry: per channel the
// squared difference divided by 4, rounding down; the lowest index on a tie.
TEST(VeskConvertTest, RemapTakesTheNearestEntry) {
  const std::vector<PaletteColor> palette = {{5, 5, 5, 255}, {6, 6, 6, 255}, {0, 0, 0, 0},
                                             {0, 0, 0, 0},   {0, 0, 0, 255}, {2, 0, 0, 255}};
  struct Case {
    Color pixel;
    uint8_t index;
  } cases[] = {
      {{0x0506, 0x0505, 0x0505, 0xFFFF}, 0},  // 1 x 1 / 4 rounds to 0
      {{0x0586, 0x0586, 0x0586, 0xFFFF}, 1},  // 129 away from 5, 128 from 6
      {{0, 0, 0, 0}, 2},                      // the first of equal entries
      {{257, 1, 0, 0xFFFF}, 4},               // as near to 4 as to 5
      {{0x0100, 0, 0, 0xFFFF}, 4},
      {{0x0180, 0, 0, 0xFFFF}, 5},
  };
  Image src(ImageKind::RGBA16, int32_t(std::size(cases)), 1);
  ASSERT_TRUE(src.ensureRows(1, true));
  for (size_t i = 0; i < std::size(cases); ++i) {
    Bytes p = be16({cases[i].pixel.r, cases[i].pixel.g, cases[i].pixel.b, cases[i].pixel.a});
    std::copy(p.begin(), p.end(), src.row(0) + 8 * i);
  }
  PalettedImage dest{src.width(), 1, std::vector<uint8_t>(std::size(cases), 99), palette};
  remapToPalette(src, dest);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(dest.pix[i], cases[i].index) << "pixel " << i;
  }
}

TEST(VeskConvertTest, PalettedImageIsAlreadyCompatible) {
  Image src(ImageKind::Paletted, 2, 2);
  ASSERT_TRUE(src.ensureRows(2, true));
  src.palette().assign(41, Color{0, 0, 0, 0xFFFF});
  auto converted = convertImage(src);
  ASSERT_FALSE(converted);
  EXPECT_TRUE(converted.error().is(ErrKind::ErrVeskCompatiblePNG));
  EXPECT_EQ(converted.error().PaletteLen(), 41);
}

// From PNG bytes: the decoder's outcome, then the conversion; and the
// written file decodes to the source's pixels.
class VeskFileTest : public ::testing::Test {
 protected:
  static Result<PalettedImage> convert(const Bytes& file) {
    MemoryReader in(file);
    return ConvertPNGToVeskPNG(in);
  }
};

TEST_F(VeskFileTest, OutcomesByKind) {
  Bytes plte(3 * 256, 7);
  Bytes indices(4, 3);
  struct Case {
    const char* name;
    Bytes file;
    ErrKind kind;
    const char* message;
  } cases[] = {
      {"empty", {}, ErrKind::ErrVeskDecode, "unexpected EOF"},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'},
       ErrKind::ErrVeskDecode, "png: invalid format: not a PNG file"},
      {"256 entries", test::makeIndexedPng(2, 2, plte, {}, indices), ErrKind::ErrVeskCompatiblePNG,
       "PNG is valid Vesk png with 256 colors."},
      {"17 entries with tRNS",
       test::makeIndexedPng(2, 2, std::span(plte).first(51), Bytes{0, 0}, indices),
       ErrKind::ErrVeskCompatiblePNG,
       "PNG is valid Vesk png with less than 256 colors in its palette. It has 17."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto converted = convert(c.file);
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error().kind(), c.kind);
    EXPECT_EQ(converted.error().message(), c.message);
  }
}

// Memory that runs out while the file is decoded says nothing of its bytes:
// not a decoding error, and the header hook is passed on.
TEST_F(VeskFileTest, MemoryThatRunsOutIsNoDecodingError) {
  class ThrowingReader final : public ByteReader {
   public:
    Result<size_t> read(uint8_t*, size_t) override { throw std::bad_alloc(); }
  } in;
  auto converted = ConvertPNGToVeskPNG(in);
  ASSERT_FALSE(converted);
  EXPECT_TRUE(converted.error().is(ErrKind::ErrOutOfMemory)) << converted.error().message();

  // Six pixels of six colours.
  Bytes rgba(6 * 4, 255);
  for (size_t i = 0; i < 6; ++i) rgba[4 * i] = uint8_t(i);
  const Bytes file = test::makeRgbaPng(3, 2, rgba);
  MemoryReader fileIn(file);
  int calls = 0;
  ConvertOptions options;
  options.atHeader = [&](const PNGHeader& header) {
    ++calls;
    EXPECT_EQ(header.width, 3);
    return Error();
  };
  EXPECT_TRUE(ConvertPNGToVeskPNG(fileIn, options));
  EXPECT_EQ(calls, 1);

  // The hook's refusal for want of memory stays one.
  options.atHeader = [](const PNGHeader&) { return Error::outOfMemory("no room"); };
  MemoryReader again(file);
  auto refused = ConvertPNGToVeskPNG(again, options);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrKind::ErrOutOfMemory));
  EXPECT_EQ(refused.error().message(), "no room");
}

TEST_F(VeskFileTest, WrittenFileReadsLikeTheSource) {
  // 40 colours on a transparent ground, a semi-transparent white shadow.
  Bytes rgba;
  const int w = 24, h = 16;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int colour = (x / 3 + y / 2 * 8) % 40;
      if (x < 2) {
        rgba.insert(rgba.end(), {0, 0, 0, 0});
      } else if (y == h - 1) {
        rgba.insert(rgba.end(), {255, 255, 255, 96});
      } else {
        rgba.insert(rgba.end(), {uint8_t(colour * 6), uint8_t(255 - colour), 40, 255});
      }
    }
  }
  for (bool withAlpha : {true, false}) {
    SCOPED_TRACE(withAlpha);
    Bytes file = test::makeRgbaPng(w, h, rgba, withAlpha);
    auto converted = convert(file);
    ASSERT_TRUE(converted) << converted.error().message();
    MemoryWriter out;
    ASSERT_FALSE(EncodePNG(out, converted.value()));

    MemoryReader srcIn(file), outIn(out.bytes());
    auto src = DecodePNG(srcIn);
    auto written = DecodePNG(outIn);
    ASSERT_TRUE(src && written);
    ASSERT_EQ(written->kind(), ImageKind::Paletted);
    ASSERT_EQ(written->palette().size(), converted->palette.size());
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) ASSERT_EQ(written->at(x, y), src->at(x, y)) << x << "x" << y;
    }
  }
}

// PngSuite, valid and broken, every kind, depth and interlacing, and among
// them pictures large and small, a chipset and a photo.
std::vector<Bytes> variedFiles() {
  std::vector<Bytes> files;
  std::vector<std::filesystem::path> suite;
  for (const auto& e : std::filesystem::directory_iterator(QUILLMERE_TEST_DATA "/pngsuite")) {
    if (e.path().extension() == ".png") suite.push_back(e.path());
  }
  std::sort(suite.begin(), suite.end());
  for (size_t i = 0; i < suite.size(); ++i) {
    files.push_back(test::readFile(suite[i]));
    if (i % 40 == 0) {
      files.push_back(test::encodeSample(test::makePicture(uint32_t(i))));
      files.push_back(test::encodeSample(test::makeChipset(uint32_t(i))));
      files.push_back(test::encodeSample(test::makePhoto(97, 61)));
    }
  }
  return files;
}

// The rows the conversion scans as the decoder makes them give what the
// conversion of the decoded image gives.
TEST_F(VeskFileTest, RowsScannedAsTheyAreDecodedConvertAsTheImage) {
  for (const Bytes& file : variedFiles()) {
    MemoryReader in(file), again(file);
    Result<PalettedImage> converted = ConvertPNGToVeskPNG(in);
    Result<Image> decoded = DecodePNG(again);
    if (!decoded) {
      ASSERT_FALSE(converted);
      EXPECT_EQ(converted.error().message(), decoded.error().message());
      continue;
    }
    Result<PalettedImage> ofImage = convertImage(decoded.value());
    ASSERT_EQ(converted.ok(), ofImage.ok());
    if (!converted) {
      EXPECT_EQ(converted.error().message(), ofImage.error().message());
      continue;
    }
    EXPECT_EQ(converted->pix, ofImage->pix);
    EXPECT_EQ(converted->palette, ofImage->palette);
  }
}

// Buffers kept from file to file (as the pass's workers keep them) change no
// outcome and no byte written, whatever the files before left in them, and
// back in reverse order.
TEST_F(VeskFileTest, KeptBuffersChangeNothing) {
  const std::vector<Bytes> files = variedFiles();
  auto outcome = [](const Bytes& file, ConversionBuffers* buffers) {
    MemoryReader in(file);
    ConvertOptions options;
    options.buffers = buffers;
    Result<PalettedImage> converted = ConvertPNGToVeskPNG(in, options);
    if (!converted) return std::make_pair(converted.error().message(), Bytes());
    MemoryWriter out;
    Error err = EncodePNG(out, converted.value(), buffers);
    if (buffers != nullptr) buffers->giveIndices(std::move(converted->pix));
    return std::make_pair(err.message(), out.bytes());
  };
  std::vector<std::pair<std::string, Bytes>> alone;
  for (const Bytes& file : files) alone.push_back(outcome(file, nullptr));
  ConversionBuffers buffers;
  for (bool reversed : {false, true}) {
    for (size_t n = 0; n < files.size(); ++n) {
      const size_t i = reversed ? files.size() - 1 - n : n;
      EXPECT_EQ(outcome(files[i], &buffers), alone[i]) << "file " << i;
    }
  }
  EXPECT_GT(buffers.heldBytes(), 0u);
}

TEST_F(VeskFileTest, SixteenBitFaintColourIsRefused) {
  Bytes raw;
  for (int y = 0; y < 2; ++y) {
    raw.push_back(0);
    for (int x = 0; x < 3; ++x) {
      Bytes p = x == 2 && y == 1 ? be16({32768, 32768, 32768, 514}) : be16({0xFFFF, 0, 0, 0xFFFF});
      raw.insert(raw.end(), p.begin(), p.end());
    }
  }
  auto converted = convert(test::makePng(3, 2, 16, 6, raw));
  ASSERT_FALSE(converted);
  EXPECT_TRUE(converted.error().is(ErrKind::Plain));
  EXPECT_EQ(converted.error().message(), "source and destination do not match at pixel: 2x1");
}

}  // namespace
}  // namespace quillmere
