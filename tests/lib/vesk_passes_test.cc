// The palette scan, the remap and the check work on the stored samples of
// each kind; here they are held against the plain definitions, written with
// nothing but pixel reads (Image::at), on random images of every kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "palette_model.h"
#include "png_palette.h"
#include "stored_pixel.h"
#include "vesk_internal.h"

namespace quillmere {
namespace {

// --- The definitions, pixel read by pixel read.

bool isTransparent(Color c) { return c == Color{}; }

struct Scan {
  std::vector<PaletteColor> palette;  // the finished list, when at most 256
  int64_t count = 0;                  // distinct colours
};

Scan scanByReads(const Image& src, const ConvertOptions& options = {}) {
  Scan out;
  std::unordered_set<uint32_t> seen;
  std::optional<Rgb> firstTransparent;
  for (int32_t y = 0; y < src.height(); ++y) {
    for (int32_t x = 0; x < src.width(); ++x) {
      const Color c = src.at(x, y);
      if (isTransparent(c) && !firstTransparent) firstTransparent = model::storedRgb(src, x, y);
      PaletteColor p = paletteColorOf(c);
      if (seen.insert(paletteKey(p)).second) out.palette.push_back(p);
    }
  }
  out.count = int64_t(seen.size());
  if (out.count > 256) {
    out.palette.clear();
    return out;
  }
  const auto [rx, ry] = model::rulePixel(src, options.folder);
  EXPECT_TRUE(model::putEntryZeroFirst(out.palette, firstTransparent, options.previousKey,
                                       paletteColorOf(src.at(rx, ry))));
  out.palette.resize(std::max<size_t>(out.palette.size(), 17), PaletteColor{0, 0, 0, 0});
  return out;
}

// The palette of the straight colours the source stores; none where one
// cannot be held or there are more than 256.
std::optional<std::vector<PaletteColor>> straightByStored(const Image& src,
                                                          const ConvertOptions& options = {}) {
  std::vector<PaletteColor> colours;
  std::optional<Rgb> firstTransparent;
  for (int32_t y = 0; y < src.height(); ++y) {
    for (int32_t x = 0; x < src.width(); ++x) {
      std::optional<PaletteColor> c = model::straightColour(src, x, y);
      if (!c) return std::nullopt;
      if (*c == PaletteColor{} && !firstTransparent) firstTransparent = model::storedRgb(src, x, y);
      if (std::find(colours.begin(), colours.end(), *c) == colours.end()) colours.push_back(*c);
    }
  }
  if (colours.size() > 256) return std::nullopt;
  const auto [rx, ry] = model::rulePixel(src, options.folder);
  EXPECT_TRUE(model::putEntryZeroFirst(colours, firstTransparent, options.previousKey,
                                       *model::straightColour(src, rx, ry)));
  colours.resize(std::max<size_t>(colours.size(), 17), PaletteColor{0, 0, 0, 0});
  return colours;
}

uint8_t nearestByReads(Color c, const std::vector<PaletteColor>& palette) {
  auto term = [](uint16_t a, uint16_t b) {
    uint32_t d = a > b ? a - b : b - a;
    return uint64_t(d * d / 4);
  };
  uint64_t best = UINT64_MAX;
  uint8_t bestIndex = 0;
  for (size_t i = 0; i < std::min<size_t>(palette.size(), 256); ++i) {
    Color e = palette[i].read();
    uint64_t d = term(c.r, e.r) + term(c.g, e.g) + term(c.b, e.b) + term(c.a, e.a);
    if (d < best) {
      best = d;
      bestIndex = uint8_t(i);
      if (d == 0) break;
    }
  }
  return bestIndex;
}

std::string compareByReads(const Image& src, const PalettedImage& dest) {
  for (int32_t y = 0; y < src.height(); ++y) {
    for (int32_t x = 0; x < src.width(); ++x) {
      uint8_t i = dest.pix[size_t(y) * size_t(dest.width) + size_t(x)];
      Color file = i < dest.palette.size() ? readStoredEntry(storedEntryOf(dest.palette[i]))
                                           : Color{0, 0, 0, 0xFFFF};
      if (!(src.at(x, y) == file)) {
        return "source and destination do not match at pixel: " + std::to_string(x) + "x" +
               std::to_string(y);
      }
    }
  }
  return "";
}

// --- Random images: stored pixels drawn from a small pool of each kind's
// telling values, laid out in runs, single pixels and dithered pairs.

using Bytes = std::vector<uint8_t>;

Bytes randomPixel(ImageKind kind, std::mt19937& rng) {
  auto byte = [&] { return uint8_t(rng()); };
  // Alpha: mostly opaque or clear, else next to either or anything.
  auto alpha8 = [&] {
    static constexpr uint8_t kTelling[] = {255, 255, 255, 0, 0, 0, 1, 254, 128};
    uint32_t r = rng() % (std::size(kTelling) + 2);
    return r < std::size(kTelling) ? kTelling[r] : byte();
  };
  // 16-bit samples: mostly v x 257, else at the ends of the range or with
  // bytes that differ.
  auto sample16 = [&](uint16_t v) {
    switch (rng() % 8) {
      case 0:
        return uint16_t(rng());
      case 1:
        return uint16_t(v * 257 ^ 1);
      case 2:
        return uint16_t(rng() % 2 == 0 ? 1 : 0xFFFE);
      default:
        return uint16_t(v * 257);
    }
  };
  auto put16 = [](Bytes& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
  };
  switch (kind) {
    case ImageKind::Gray8:
    case ImageKind::Paletted:
      return {byte()};
    case ImageKind::Gray16: {
      Bytes out;
      put16(out, sample16(byte()));
      return out;
    }
    case ImageKind::RGBA8:
      return {byte(), byte(), byte(), byte()};
    case ImageKind::NRGBA8:
      return {byte(), byte(), byte(), alpha8()};
    case ImageKind::RGBA16:
    case ImageKind::NRGBA16: {
      Bytes out;
      for (int i = 0; i < 3; ++i) put16(out, sample16(byte()));
      uint8_t a = alpha8();
      put16(out, a == 0 || a == 255 || rng() % 2 == 0 ? uint16_t(a * 257) : sample16(a));
      return out;
    }
  }
  return {};
}

Image randomImage(ImageKind kind, int32_t width, int32_t height, size_t poolSize,
                  std::mt19937& rng) {
  std::vector<Bytes> pool(poolSize);
  for (Bytes& p : pool) p = randomPixel(kind, rng);
  Image img(kind, width, height);
  EXPECT_TRUE(img.ensureRows(height, true));
  if (kind == ImageKind::Paletted) {
    // Indices past the palette read as transparent black.
    img.palette().resize(1 + rng() % 200);
    for (Color& c : img.palette()) c = Color{uint16_t(rng()), uint16_t(rng()), 0, 0xFFFF};
  }
  const size_t bytes = bytesPerPixel(kind);
  const Bytes* last = &pool[0];
  const Bytes* other = &pool[0];
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      switch (rng() % 4) {
        case 0:  // a new colour
          other = last;
          last = &pool[rng() % pool.size()];
          break;
        case 1:  // dithering between the last two
          std::swap(last, other);
          break;
        default:  // the run goes on
          break;
      }
      std::copy(last->begin(), last->end(), img.row(y) + size_t(x) * bytes);
    }
  }
  return img;
}

constexpr ImageKind kKinds[] = {ImageKind::Gray8,   ImageKind::Gray16, ImageKind::RGBA8,
                                ImageKind::NRGBA8,  ImageKind::RGBA16, ImageKind::NRGBA16,
                                ImageKind::Paletted};

// Widths about each kind's groups of 16 bytes, and sizes whose colours
// stay within 256 or go past it.
struct Shape {
  int32_t width, height;
  size_t pool;
  int rounds;
};
constexpr Shape kShapes[] = {{1, 1, 1, 3},      {1, 9, 3, 3},     {2, 3, 5, 3},
                             {3, 4, 40, 3},     {5, 3, 2, 3},     {17, 5, 12, 3},
                             {33, 7, 300, 3},   {64, 16, 200, 3}, {100, 9, 6, 3},
                             {480, 256, 90, 2}, {160, 80, 30, 3}, {257, 3, 2000, 3}};

// What the caller tells: on odd rounds a System folder; on some rounds a
// previous key, an opaque colour the image has or only one near it.
ConvertOptions randomOptions(const Image& src, int round, std::mt19937& rng) {
  ConvertOptions options;
  if (round % 2 == 1) options.folder = AssetFolder::System;
  if (rng() % 3 != 0) {
    const PaletteColor c = paletteColorOf(
        src.at(int32_t(rng() % uint32_t(src.width())), int32_t(rng() % uint32_t(src.height()))));
    options.previousKey = Rgb{c.r, c.g, uint8_t(c.b + (rng() % 4 == 0 ? 1 : 0))};
  }
  return options;
}

// Runs test(src, round, rng) on random images of every kind and shape, each
// traced by its kind, shape and round; stops at a fatal failure.
template <typename Test>
void onRandomImages(uint32_t seed, Test test) {
  std::mt19937 rng(seed);
  for (ImageKind kind : kKinds) {
    for (const Shape& shape : kShapes) {
      for (int round = 0; round < shape.rounds; ++round) {
        SCOPED_TRACE(::testing::Message() << "kind " << int(kind) << ", " << shape.width << "x"
                                          << shape.height << ", round " << round);
        const Image src = randomImage(kind, shape.width, shape.height, shape.pool, rng);
        test(src, round, rng);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

TEST(VeskPassesTest, PaletteScanEqualsTheDefinition) {
  onRandomImages(11, [](const Image& src, int round, std::mt19937& rng) {
    const ConvertOptions options = randomOptions(src, round, rng);
    const Scan expected = scanByReads(src, options);
    auto palette = getVeskPaletteList(src, options);
    if (expected.count > 256) {
      ASSERT_FALSE(palette);
      EXPECT_EQ(palette.error().PaletteLen(), expected.count);
    } else {
      ASSERT_TRUE(palette) << palette.error().message();
      EXPECT_EQ(palette.value(), expected.palette);
    }
    EXPECT_EQ(getStraightPaletteList(src, options), straightByStored(src, options));
  });
}

// The remap with the image's own palette, or a palette of some of its
// colours (the rest go to the nearest entry); the check with the remap's
// result and with indices changed at random places, past the palette too.
TEST(VeskPassesTest, RemapAndCheckEqualTheDefinitions) {
  onRandomImages(12, [](const Image& src, int round, std::mt19937& rng) {
    std::vector<PaletteColor> palette = scanByReads(src).palette;
    // Every third round the straight colours the source stores, where
    // they make a palette.
    std::optional<std::vector<PaletteColor>> straight = straightByStored(src);
    if (round % 3 == 2 && straight) {
      palette = *straight;
    } else if (palette.empty() || round % 2 == 1) {
      palette.clear();
      for (int i = 0; i < 17 + int(rng() % 240); ++i) {
        palette.push_back(paletteColorOf(src.at(int32_t(rng() % uint32_t(src.width())),
                                                int32_t(rng() % uint32_t(src.height())))));
      }
    }
    PalettedImage dest{src.width(), src.height(),
                       std::vector<uint8_t>(size_t(src.width()) * size_t(src.height()), 77),
                       palette};
    remapToPalette(src, dest);
    // The nearest entry of each read, worked out once per read.
    std::map<uint64_t, uint8_t> nearest;
    for (int32_t y = 0; y < src.height(); ++y) {
      for (int32_t x = 0; x < src.width(); ++x) {
        const Color c = src.at(x, y);
        const uint64_t read =
            uint64_t(c.r) | uint64_t(c.g) << 16 | uint64_t(c.b) << 32 | uint64_t(c.a) << 48;
        auto [it, isNew] = nearest.try_emplace(read);
        if (isNew) it->second = nearestByReads(c, palette);
        ASSERT_EQ(dest.pix[size_t(y) * size_t(src.width()) + size_t(x)], it->second)
            << x << "x" << y;
      }
    }
    EXPECT_EQ(comparePixels(src, dest).message(), compareByReads(src, dest));
    for (int change = 0; change < 3; ++change) {
      dest.pix[rng() % dest.pix.size()] = uint8_t(rng());
      EXPECT_EQ(comparePixels(src, dest).message(), compareByReads(src, dest));
    }
    // The check reports the first mismatch only: pixel by pixel too,
    // each as an image of its own, where the images are small.
    if (dest.pix.size() > 100) return;
    const size_t bytes = bytesPerPixel(src.kind());
    for (int32_t y = 0; y < src.height(); ++y) {
      for (int32_t x = 0; x < src.width(); ++x) {
        Image one(src.kind(), 1, 1);
        ASSERT_TRUE(one.ensureRows(1, false));
        std::copy_n(src.row(y) + size_t(x) * bytes, bytes, one.row(0));
        one.palette() = src.palette();
        PalettedImage oneDest{
            1, 1, {dest.pix[size_t(y) * size_t(src.width()) + size_t(x)]}, palette};
        ASSERT_EQ(comparePixels(one, oneDest).message(), compareByReads(one, oneDest))
            << x << "x" << y;
        // Against entries next to its own colour: channels swapped or
        // one off.
        const PaletteColor own = paletteColorOf(one.at(0, 0));
        oneDest.palette = {own,
                           {own.g, own.r, own.b, own.a},
                           {own.r, own.b, own.g, own.a},
                           {own.b, own.g, own.r, own.a},
                           {own.a, own.g, own.b, own.r}};
        for (int c = 0; c < 4; ++c) {
          PaletteColor near = own;
          uint8_t* channel = c == 0 ? &near.r : c == 1 ? &near.g : c == 2 ? &near.b : &near.a;
          ++*channel;
          oneDest.palette.push_back(near);
          *channel = uint8_t(*channel - 2);
          oneDest.palette.push_back(near);
        }
        for (size_t i = 0; i < oneDest.palette.size(); ++i) {
          oneDest.pix[0] = uint8_t(i);
          ASSERT_EQ(comparePixels(one, oneDest).message(), compareByReads(one, oneDest))
              << x << "x" << y << " against entry " << i;
        }
      }
    }
  });
}

// The whole conversion of a decoded image, however its passes share their
// work (the scan's indices, their translation to the finished palette, the
// check row by row): the palette by the definition, each pixel's nearest
// entry, and the first mismatch of the check; where the check fails, the
// same with the straight colours the source stores, if they make a palette.
// The straight palette is tried exactly where the check by the definition
// fails, and the scan's indices serve wherever every pixel reads 8-bit exact.
TEST(VeskPassesTest, ConversionEqualsTheDefinition) {
  bool checkFails = false;
  auto byDefinition = [&](const Image& src, const ConvertOptions& options) -> std::string {
    checkFails = false;
    const Scan scan = scanByReads(src, options);
    if (scan.count > 256) {
      return "Palette size is " + std::to_string(scan.count) + ", which is too big";
    }
    auto remapped = [&](const std::vector<PaletteColor>& palette) {
      PalettedImage dest{src.width(), src.height(), {}, palette};
      for (int32_t y = 0; y < src.height(); ++y) {
        for (int32_t x = 0; x < src.width(); ++x) {
          dest.pix.push_back(nearestByReads(src.at(x, y), palette));
        }
      }
      return dest;
    };
    auto written = [](const PalettedImage& dest) {
      std::string out;
      for (const PaletteColor& c : dest.palette) {
        out += std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
               std::to_string(c.a) + (c.straight ? "s " : " ");
      }
      return out + std::string(dest.pix.begin(), dest.pix.end());
    };
    PalettedImage dest = remapped(scan.palette);
    const std::string mismatch = compareByReads(src, dest);
    if (mismatch.empty()) return written(dest);
    checkFails = true;
    if (std::optional<std::vector<PaletteColor>> straight = straightByStored(src, options)) {
      dest = remapped(*straight);
      if (compareByReads(src, dest).empty()) return written(dest);
    }
    return mismatch;
  };
  ConvertTrace trace;
  auto byLibrary = [&](const Image& src, const ConvertOptions& options) -> std::string {
    trace = {};
    Result<PalettedImage> converted = convertImage(src, options, &trace);
    if (!converted) return converted.error().message();
    std::string out;
    for (const PaletteColor& c : converted->palette) {
      out += std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
             std::to_string(c.a) + (c.straight ? "s " : " ");
    }
    return out + std::string(converted->pix.begin(), converted->pix.end());
  };
  std::mt19937 rng(13);
  for (ImageKind kind : kKinds) {
    if (kind == ImageKind::Paletted) continue;  // already paletted: no conversion
    for (const Shape& shape : kShapes) {
      for (int round = 0; round < shape.rounds; ++round) {
        SCOPED_TRACE(::testing::Message() << "kind " << int(kind) << ", " << shape.width << "x"
                                          << shape.height << ", round " << round);
        Image src = randomImage(kind, shape.width, shape.height, shape.pool, rng);
        const ConvertOptions options = randomOptions(src, round, rng);
        const std::string expected = byDefinition(src, options);
        EXPECT_EQ(byLibrary(src, options), expected);
        if (scanByReads(src, options).count > 256) continue;
        EXPECT_EQ(trace.triedStraight, checkFails);
        bool exact = true;
        for (int32_t y = 0; y < src.height(); ++y) {
          for (int32_t x = 0; x < src.width(); ++x) exact = exact && isExact8(src.at(x, y));
        }
        EXPECT_EQ(trace.scannedIndices, exact);
      }
    }
  }
}

// Every 8-bit premultiplied pixel with equal colour channels, at every
// alpha, against its own entry: valid premultiplied or not, read back exactly
// by the file or not. Straight alpha takes the shortcut at alpha 0 and 255.
TEST(VeskPassesTest, CheckOfEvery8BitGreyAtEveryAlpha) {
  std::vector<int> every(256);
  for (int alpha = 0; alpha < 256; ++alpha) every[size_t(alpha)] = alpha;
  const std::vector<int> straight = {0, 1, 254, 255};
  for (ImageKind kind : {ImageKind::RGBA8, ImageKind::NRGBA8}) {
    for (int alpha : kind == ImageKind::RGBA8 ? every : straight) {
      for (int c = 0; c < 256; ++c) {
        Image src(kind, 1, 1);
        ASSERT_TRUE(src.ensureRows(1, false));
        std::fill(src.row(0), src.row(0) + 3, uint8_t(c));
        src.row(0)[3] = uint8_t(alpha);
        PalettedImage dest{1, 1, {0}, {paletteColorOf(src.at(0, 0))}};
        ASSERT_EQ(comparePixels(src, dest).message(), compareByReads(src, dest))
            << "kind " << int(kind) << ", C " << c << ", alpha " << alpha;
      }
    }
  }
}

}  // namespace
}  // namespace quillmere
