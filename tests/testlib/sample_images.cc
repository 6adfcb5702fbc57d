/*
 * Draws RPG Maker style images from seeds and turns them into PNG bytes. One group of functions
 * paints through Canvas with numbers drawn from Rng; the benchmark pictures are computed on a
 * Picture and copied into a SampleImage by toSample. encodeSample takes a SampleImage on to
 * filtered, compressed PNG bytes, while makePalettedSystem and makeSquaresPng build their pixel
 * data directly. Each random draw advances its generator, so adding, removing or reordering a draw
 * changes what is painted after it. Shapes overwrite rather than blend, so painting order decides
 * what stays visible.
 */
#include "sample_images.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quillmere::test {

namespace {

struct Rgb {
  uint8_t r, g, b;
};

// xorshift32: small, fast and the same everywhere.
class Rng {
 public:
  // A xorshift state of 0 would yield 0 forever, so the one seed that leads to 0 starts from 1
  // instead.
  explicit Rng(uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {
    if (state_ == 0) state_ = 1;
  }
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // Both ends are included: range(0, 2) gives 0, 1 or 2. With hi = lo - 1 the remainder would be
  // by zero.
  int range(int lo, int hi) { return lo + int(next() % uint32_t(hi - lo + 1)); }
  // Braces evaluate left to right, so red, green and blue take the low bytes of three successive
  // draws.
  Rgb colour() { return {uint8_t(next()), uint8_t(next()), uint8_t(next())}; }

 private:
  uint32_t state_;
};

// Adds in int and clamps before narrowing, so 232 + 40 gives 255 and not 16. Near black or white,
// different deltas can therefore end in the same colour.
Rgb shade(Rgb c, int delta) {
  auto ch = [&](uint8_t v) { return uint8_t(std::clamp(int(v) + delta, 0, 255)); };
  return {ch(c.r), ch(c.g), ch(c.b)};
}

// Owns the image while it is painted. Writes through set() are clipped to the image but reads are
// not, so a caller of get() must stay inside.
class Canvas {
 public:
  Canvas(uint32_t w, uint32_t h, bool alpha) {
    img_.width = w;
    img_.height = h;
    img_.hasAlpha = alpha;
    // Zeroed bytes are transparent black, which makePicture relies on; the opaque images cover
    // every pixel themselves.
    img_.rgba.assign(size_t(w) * h * 4, 0);
  }
  bool inside(int x, int y) const {
    return x >= 0 && y >= 0 && x < int(img_.width) && y < int(img_.height);
  }
  void set(int x, int y, Rgb c, uint8_t a = 255) {
    // Clipping lets shapes hang over the edge: a panorama cloud centred at x 20 with radius 30
    // starts at x -10.
    if (!inside(x, y)) return;
    uint8_t* p = &img_.rgba[(size_t(y) * img_.width + size_t(x)) * 4];
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = a;
  }
  Rgb get(int x, int y) const {
    const uint8_t* p = &img_.rgba[(size_t(y) * img_.width + size_t(x)) * 4];
    return {p[0], p[1], p[2]};
  }
  uint8_t alpha(int x, int y) const {
    return img_.rgba[(size_t(y) * img_.width + size_t(x)) * 4 + 3];
  }
  void rect(int x0, int y0, int w, int h, Rgb c, uint8_t a = 255) {
    for (int y = y0; y < y0 + h; ++y) {
      for (int x = x0; x < x0 + w; ++x) set(x, y, c, a);
    }
  }
  void ellipse(int cx, int cy, int rx, int ry, Rgb c) {
    for (int y = cy - ry; y <= cy + ry; ++y) {
      for (int x = cx - rx; x <= cx + rx; ++x) {
        int dx = x - cx, dy = y - cy;
        // The ellipse equation multiplied through by rx * rx * ry * ry, which keeps the test in
        // whole numbers. Points on the rim count, so a radius of 7 spans 15 pixels.
        if (dx * dx * ry * ry + dy * dy * rx * rx <= rx * rx * ry * ry) set(x, y, c);
      }
    }
  }
  // Moves the pixels out, so this has to be the last call on a canvas.
  SampleImage take() { return std::move(img_); }

 private:
  SampleImage img_;
};

bool sameRgb(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

}  // namespace

SampleImage makeCharset(uint32_t seed) {
  Rng rng(seed);
  // A green of at least 96 keeps the key apart from the outline's 16, and a red of at most 64 from
  // the skin's 192 and more. The outline pass below finds the background by comparing with this
  // colour.
  const Rgb key{uint8_t(rng.range(0, 64)), uint8_t(rng.range(96, 160)), uint8_t(rng.range(0, 64))};
  Canvas c(288, 256, false);
  c.rect(0, 0, 288, 256, key);
  for (int ch = 0; ch < 8; ++ch) {
    // Each character takes 72 x 128 pixels, three frames by four directions: character 5 starts at
    // (72, 128).
    const int bx = (ch % 4) * 72, by = (ch / 4) * 128;
    const Rgb skin = shade({232, 188, 150}, rng.range(-40, 10));
    const Rgb hair = rng.colour(), shirt = rng.colour(), pants = rng.colour();
    const Rgb outline = {24, 16, 16};
    for (int dir = 0; dir < 4; ++dir) {
      for (int frame = 0; frame < 3; ++frame) {
        const int x0 = bx + frame * 24, y0 = by + dir * 32;
        // Frame 0 puts the legs at 6 and 14, frame 1 at 7 and 13, frame 2 at 8 and 12, where the
        // two touch.
        const int step = frame == 1 ? 0 : (frame == 0 ? -1 : 1);
        c.rect(x0 + 7 + step, y0 + 25, 4, 6, pants);  // legs, apart when walking
        c.rect(x0 + 13 - step, y0 + 25, 4, 6, pants);
        // The shirt covers the top row of the legs, the head the top of the shirt and the hair the
        // top of the head, so this order must hold.
        c.rect(x0 + 6, y0 + 15, 12, 11, shirt);
        c.rect(x0 + 7, y0 + 16, 3, 8, shade(shirt, 40));  // lit side
        c.ellipse(x0 + 12, y0 + 9, 7, 7, skin);
        c.rect(x0 + 5, y0 + 2, 14, dir == 3 ? 12 : 5, hair);  // from behind: all hair
        if (dir == 0) {
          c.set(x0 + 9, y0 + 10, outline);
          c.set(x0 + 15, y0 + 10, outline);
        }
        // Outline every sprite pixel that touches the key colour.
        for (int y = y0; y < y0 + 32; ++y) {
          for (int x = x0; x < x0 + 24; ++x) {
            if (!sameRgb(c.get(x, y), key)) continue;
            bool edge = false;
            static constexpr int kNeighbours[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
            for (const auto& d : kNeighbours) {
              int nx = x + d[0], ny = y + d[1];
              if (nx >= x0 && nx < x0 + 24 && ny >= y0 && ny < y0 + 32 && c.inside(nx, ny)) {
                Rgb n = c.get(nx, ny);
                // Outline pixels do not count as sprite. The pass changes the image it is reading,
                // so otherwise each new outline pixel would cause more to its right and below and
                // flood the background.
                edge = edge || (!sameRgb(n, key) && !sameRgb(n, outline));
              }
            }
            if (edge) c.set(x, y, outline);
          }
        }
      }
    }
  }
  return c.take();
}

SampleImage makeChipset(uint32_t seed) {
  Rng rng(seed);
  Canvas c(480, 256, false);
  // Twelve materials of eight shades each; every material has one 16 x 16
  // pattern, repeated across its tiles as in a real chipset.
  constexpr int kMaterials = 12, kShades = 8;
  std::array<std::array<Rgb, kShades>, kMaterials> shades;
  std::array<std::array<uint8_t, 256>, kMaterials> patterns;
  for (int m = 0; m < kMaterials; ++m) {
    Rgb base = rng.colour();
    if (m == 0) base = {40, 90, uint8_t(rng.range(170, 220))};  // the water in the top left
    // The deltas run from -48 for shade 0 to +36 for shade 7.
    for (int s = 0; s < kShades; ++s) shades[m][s] = shade(base, (s - kShades / 2) * 12);
    for (int i = 0; i < 256; ++i) {
      int x = i % 16, y = i / 16;
      int v = (x * 3 + y * 5 + rng.range(0, 2)) % kShades;
      // Overrides the value only after its noise was drawn, so edge pixels use up a random number
      // too.
      if (x == 0 || y == 0) v = kShades - 1;  // a light tile edge
      patterns[m][i] = uint8_t(v);
    }
  }
  for (int ty = 0; ty < 16; ++ty) {
    for (int tx = 0; tx < 30; ++tx) {
      // Outside the water, blocks of 3 x 2 tiles share a material. With seed 1, tile (6, 0) gets
      // (2 + 0 + 1) % 11 + 1 = 4.
      int m = tx < 6 && ty < 8 ? 0 : (tx / 3 + ty / 2 + int(seed)) % (kMaterials - 1) + 1;
      for (int i = 0; i < 256; ++i) {
        c.set(tx * 16 + i % 16, ty * 16 + i / 16, shades[m][patterns[m][i]]);
      }
    }
  }
  c.rect(288, 128, 16, 16, {255, 0, 255});  // the transparent tile, holding (296, 135)
  return c.take();
}

SampleImage makeFaceSet(uint32_t seed, bool smoothShading) {
  Rng rng(seed);
  Canvas c(96, 96, false);
  const Rgb background = rng.colour();
  c.rect(0, 0, 96, 96, background);
  for (int f = 0; f < 4; ++f) {
    const int cx = (f % 2) * 48 + 24, cy = (f / 2) * 48 + 26;
    const Rgb skin = {uint8_t(rng.range(190, 240)), uint8_t(rng.range(150, 195)),
                      uint8_t(rng.range(120, 160))};
    const Rgb hair = rng.colour();
    for (int y = cy - 18; y <= cy + 18; ++y) {
      for (int x = cx - 15; x <= cx + 15; ++x) {
        // Scales the half-axes of 15 and 18 to 1, so that a d above 1 lies outside the oval.
        double dx = (x - cx) / 15.0, dy = (y - cy) / 18.0;
        double d = dx * dx + dy * dy;
        if (d > 1) continue;
        // Lit from the top left.
        double light = 1.0 - 0.45 * std::sqrt((dx + 0.6) * (dx + 0.6) + (dy + 0.6) * (dy + 0.6));
        // A light of 0.5 gives 80 - 120 = -40 when smooth and (2 - 2) * 15 = 0 when banded.
        // Banding leaves four deltas, -30 to 15; smooth shading has some 130 for each skin, so
        // four different skins can pass 256 colours.
        int delta = smoothShading ? int(light * 160) - 120 : (int(light * 4) - 2) * 15;
        c.set(x, y, shade(skin, delta));
      }
    }
    c.rect(cx - 16, cy - 22, 32, 9, hair);
    c.rect(cx - 7, cy - 3, 3, 3, {30, 30, 40});
    c.rect(cx + 5, cy - 3, 3, 3, {30, 30, 40});
    c.rect(cx - 4, cy + 9, 9, 2, {150, 60, 60});
  }
  return c.take();
}

SampleImage makePanorama(uint32_t seed, bool smoothShading) {
  Rng rng(seed);
  Canvas c(320, 240, false);
  const Rgb top = {uint8_t(rng.range(20, 80)), uint8_t(rng.range(60, 120)),
                   uint8_t(rng.range(150, 220))};
  const Rgb bottom = {uint8_t(rng.range(180, 250)), uint8_t(rng.range(170, 230)),
                      uint8_t(rng.range(200, 255))};
  for (int y = 0; y < 240; ++y) {
    // The whole-number y / 15 makes the bands: rows 90 to 104 share 6 / 15.0 = 0.4. Both forms run
    // from 0 at the top to 1 at the bottom.
    double t = smoothShading ? y / 239.0 : (y / 15) / 15.0;  // 16 bands, or none
    for (int x = 0; x < 320; ++x) {
      // Adds 0 to 9 from left to right. Without it each row of the smooth sky would be a single
      // colour, 240 at most, which still fits a palette.
      int glow = smoothShading ? x / 32 : 0;  // a faint sun to one side
      auto mix = [&](uint8_t a, uint8_t b) {
        // The glow can lift a blue of 255 to 264, which would wrap to 8 without the clamp.
        return uint8_t(std::clamp(int(a + (b - a) * t) + glow, 0, 255));
      };
      c.set(x, y, {mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b)});
    }
  }
  for (int k = 0; k < 5; ++k) {
    c.ellipse(rng.range(20, 300), rng.range(20, 100), rng.range(12, 30), rng.range(5, 9),
              {250, 250, 250});
  }
  const Rgb far = {uint8_t(rng.range(60, 100)), uint8_t(rng.range(110, 150)), 90};
  const Rgb near = shade(far, -40);
  const double phase = rng.range(0, 628) / 100.0;
  for (int x = 0; x < 320; ++x) {
    int h1 = 170 + int(20 * std::sin(x / 40.0 + phase));
    int h2 = 200 + int(14 * std::sin(x / 23.0 + phase * 2));
    // h1 lies between 150 and 190 and h2 between 186 and 214. Where h1 falls below h2 on the
    // screen, only the near hill is drawn in that column.
    for (int y = h1; y < 240; ++y) c.set(x, y, y < h2 ? far : near);
  }
  return c.take();
}

SampleImage makePicture(uint32_t seed) {
  Rng rng(seed);
  Canvas c(320, 160, true);  // fully transparent to begin with
  const int x0 = 24, y0 = 24, w = 272, h = 104;
  // A soft shadow: black with alpha in steps of 17, which a palette holds
  // exactly since black stays black whatever its alpha.
  for (int y = y0; y < y0 + h + 12; ++y) {
    for (int x = x0; x < x0 + w + 12; ++x) {
      // The distance in pixels from the core, x 32 to 299 and y 32 to 131. The core has alpha 136;
      // at x 304 the distance is 5 and alpha 51, and at 8 it reaches 0, just where the loops end.
      int dx = std::max({x0 + 8 - x, x - (x0 + w + 3), 0});
      int dy = std::max({y0 + 8 - y, y - (y0 + h + 3), 0});
      int dist = std::max(dx, dy);
      if (dist < 9) c.set(x, y, {0, 0, 0}, uint8_t(17 * (8 - dist)));
    }
  }
  const Rgb plate = rng.colour(), border = shade(plate, -70), ink = shade(plate, 90);
  // The opaque plate replaces the shadow under it, so the shadow shows only to the right and
  // below, and the partly transparent pixels are all black.
  c.rect(x0, y0, w, h, border);
  c.rect(x0 + 4, y0 + 4, w - 8, h - 8, plate);
  c.rect(x0 + 4, y0 + 4, w - 8, 20, shade(plate, 30));
  // Even nine letters of the full width 22 fit: the last starts at 44 + 8 * 28 = 268 and ends at
  // 289, before the border at 292.
  for (int i = 0, x = x0 + 20; i < 9; ++i) {  // blocky letters
    int lw = rng.range(14, 22);
    c.rect(x, y0 + 40, lw, 40, ink);
    c.rect(x + 4, y0 + 48, lw - 8, rng.range(8, 24), plate);
    x += lw + 6;
  }
  return c.take();
}

// The benchmarks' pictures, drawn with a generator of their own: the images
// measured, and so the figures reported, depend on its every number.
namespace {

// toSample copies these bytes as they lie, so the fields must stay in the order of SampleImage's
// rgba.
struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct Picture {
  int w = 0, h = 0;
  bool alpha = false;
  std::vector<Rgba> px;
  // No bounds check: callers keep x and y inside the picture.
  Rgba& at(int x, int y) { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

class Rng64 {
 public:
  // The + 1 gives seed 0 a state other than 0, from which xorshift could not move.
  explicit Rng64(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15u + 1) {}
  uint32_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return uint32_t(s_ >> 16);
  }
  // From 0 to n - 1; n must be above 0.
  int below(int n) { return int(next() % uint32_t(n)); }

 private:
  uint64_t s_;
};

// Hue in degrees from 0 up, saturation and value from 0 to 1. For (120, 1, 1), c is 1, hp is 2 and
// x is 0, so the third case gives pure green (0, 255, 0).
Rgba fromHsv(double h, double s, double v) {
  double c = v * s, hp = std::fmod(h, 360.0) / 60.0;
  double x = c * (1 - std::fabs(std::fmod(hp, 2.0) - 1));
  double r = 0, g = 0, b = 0;
  if (hp < 1)
    r = c, g = x;
  else if (hp < 2)
    r = x, g = c;
  else if (hp < 3)
    g = c, b = x;
  else if (hp < 4)
    g = x, b = c;
  else if (hp < 5)
    r = x, b = c;
  else
    r = c, b = x;
  double m = v - c;
  auto q = [](double t) { return uint8_t(std::lround(std::clamp(t, 0.0, 1.0) * 255)); };
  return {q(r + m), q(g + m), q(b + m), 255};
}

constexpr int kShades = 8;
// 4 x 4 Bayer thresholds, for the ordered dithering of shaded areas.
constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Fills a grid of cells, each with its own ramp and kind of content; a strip too narrow for a
// whole cell keeps the ground. Ramp 0 is reserved for the ground and cells pick from the others,
// so ramps must be at least 2.
Picture pixelArt(int w, int h, bool alpha, int cellW, int cellH, int ramps, uint64_t seed) {
  Rng64 rng(seed);
  std::vector<std::array<Rgba, kShades>> palette(ramps);
  for (int i = 0; i < ramps; ++i) {
    double hue = 360.0 * i / ramps + rng.below(20);
    for (int s = 0; s < kShades; ++s) {
      // Shade 0 is dark and saturated (0.85, value 0.18), shade 7 pale and bright (0.36, value
      // 0.98), with the hue turned by 28 degrees in between.
      palette[i][s] = fromHsv(hue + s * 4, 0.85 - 0.07 * s, 0.18 + 0.8 * s / (kShades - 1));
    }
  }
  Picture pic{w, h, alpha, std::vector<Rgba>(size_t(w) * size_t(h))};
  const Rgba ground = alpha ? Rgba{0, 0, 0, 0} : palette[0][kShades - 1];
  std::fill(pic.px.begin(), pic.px.end(), ground);

  for (int cy = 0; cy + cellH <= h; cy += cellH) {
    for (int cx = 0; cx + cellW <= w; cx += cellW) {
      const auto& ramp = palette[1 + rng.below(ramps - 1)];
      // One cell in ten stays empty on average, two are textured and seven hold a blob; kind 9
      // adds the glow where there is alpha.
      const int kind = rng.below(10);
      if (kind == 0) continue;  // an empty cell
      if (kind <= 2) {
        // A ground tile: a ramp's shades in a noisy, dithered texture.
        int base = 2 + rng.below(3);
        for (int y = 0; y < cellH; ++y) {
          for (int x = 0; x < cellW; ++x) {
            int n = (x * 7 + y * 13 + (x * y) % 5) % 16;
            // At x 2, y 1, n is 29 % 16 = 13 and the threshold 14, so 27 lifts the shade by one.
            // Both adjustments never meet, and with base 2 to 4 the result stays within 1 to 5, so
            // no clamp is needed.
            int s = base + (n + kBayer[y & 3][x & 3] > 20 ? 1 : 0) - (n < 2 ? 1 : 0);
            pic.at(cx + x, cy + y) = ramp[s];
          }
        }
        continue;
      }
      // An outlined blob shaded towards a light from the top left.
      const double rx = cellW * (0.30 + 0.15 * rng.below(3)) / 2 + 1;
      const double ry = cellH * (0.55 + 0.1 * rng.below(3)) / 2 + 1;
      const double ox = cx + cellW / 2.0, oy = cy + cellH / 2.0;
      if (alpha) {
        // A shadow under it: black at alpha 96.
        for (int x = int(ox - rx); x <= int(ox + rx); ++x) {
          // Drawn before the blob, which then covers part of it; the tests below keep both rows
          // inside the cell.
          int y = int(oy + ry) - 1;
          if (x >= cx && x < cx + cellW && y >= cy && y < cy + cellH) {
            pic.at(x, y) = Rgba{0, 0, 0, 96};
            if (y + 1 < cy + cellH) pic.at(x, y + 1) = Rgba{0, 0, 0, 96};
          }
        }
      }
      // Pure arithmetic on pixel centres, so the edge test may ask about neighbours outside the
      // cell or the picture.
      auto inside = [&](int x, int y) {
        double dx = (x + 0.5 - ox) / rx, dy = (y + 0.5 - oy) / ry;
        return dx * dx + dy * dy <= 1.0;
      };
      for (int y = cy; y < cy + cellH; ++y) {
        for (int x = cx; x < cx + cellW; ++x) {
          if (!inside(x, y)) continue;
          bool edge =
              !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
          if (edge) {
            pic.at(x, y) = ramp[0];
            continue;
          }
          double lx = (x - ox) / rx + 0.4, ly = (y - oy) / ry + 0.4;
          double light = 1.0 - std::min(1.0, std::sqrt(lx * lx + ly * ly) / 1.6);
          double v = 1 + light * (kShades - 2.01);  // shades 1 to 6, dithered
          // The threshold decides how a fraction rounds: v = 3.5 becomes 4 where it is 8 or more
          // and 3 elsewhere, half the pixels each. As v is at least 1, shade 0 is left to the
          // outline.
          int s = int(v + kBayer[y & 3][x & 3] / 16.0);
          pic.at(x, y) = ramp[std::clamp(s, 1, kShades - 1)];
        }
      }
      if (alpha && kind == 9) {
        // A glow: white at alpha 128 around a few pixels.
        pic.at(int(ox), int(oy - ry) + 1) = Rgba{255, 255, 255, 128};
      }
    }
  }
  return pic;
}

Picture fullPalette(int w, int h) {
  // The art can show at most 249 colours, 31 ramps of 8 and one ground shade, so there is room for
  // the greys. Its channels lie about 39 or more apart, which no near-grey below matches.
  Picture pic = pixelArt(w, h, false, 32, 32, 32, 4096);
  std::vector<Rgba> colours;
  // One bit for each 24-bit colour, indexed by red, green and blue packed together.
  std::vector<bool> seen(1 << 24);
  for (const Rgba& p : pic.px) {
    uint32_t rgb = uint32_t(p.r) << 16 | p.g << 8 | p.b;
    if (!seen[rgb]) colours.push_back(p);
    seen[rgb] = true;
  }
  // Fill up to exactly 256 with greys the art does not use.
  for (int v = 1; colours.size() < 256; v += 2)
    colours.push_back({uint8_t(v), uint8_t(v), uint8_t(v + 1), 255});
  // Overwriting the top row loses no colour, because the list was gathered from the whole picture,
  // this row included. The width must be at least 256.
  for (int i = 0; i < 256; ++i) pic.at(i, 0) = colours[size_t(i)];
  return pic;
}

Picture photo(int w, int h) {
  Rng64 rng(77);
  Picture pic{w, h, false, std::vector<Rgba>(size_t(w) * size_t(h))};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double u = double(x) / w, v = double(y) / h;
      double base = 110 + 80 * std::sin(u * 5.1 + v * 2.3) * std::cos(v * 3.7 - u);
      // Adds noise of -6 to +6. At the top-left corner base is 110, so red lies around 110, green
      // around 88 and blue around 156.
      auto noisy = [&](double c) { return uint8_t(std::clamp(c + rng.below(13) - 6, 0.0, 255.0)); };
      pic.at(x, y) = {noisy(base + 40 * u), noisy(base * 0.8 + 50 * v), noisy(255 - base * 0.9),
                      255};
    }
  }
  return pic;
}

SampleImage toSample(const Picture& pic) {
  // The memcpy below needs pixels without padding.
  static_assert(sizeof(Rgba) == 4);
  SampleImage s;
  s.width = uint32_t(pic.w);
  s.height = uint32_t(pic.h);
  s.hasAlpha = pic.alpha;
  s.rgba.resize(pic.px.size() * 4);
  std::memcpy(s.rgba.data(), pic.px.data(), s.rgba.size());
  return s;
}

}  // namespace

SampleImage makePixelArt(int width, int height, bool hasAlpha, int cellWidth, int cellHeight,
                         int ramps, uint64_t seed) {
  return toSample(pixelArt(width, height, hasAlpha, cellWidth, cellHeight, ramps, seed));
}

SampleImage makeFullPalette(int width, int height) { return toSample(fullPalette(width, height)); }

SampleImage makePhoto(int width, int height) { return toSample(photo(width, height)); }

Bytes encodeSample(const SampleImage& image, size_t idatChunkSize) {
  const size_t channels = image.hasAlpha ? 4 : 3;
  Bytes pixels;
  pixels.reserve(size_t(image.width) * image.height * channels);
  for (size_t at = 0; at < image.rgba.size(); at += 4) {
    // Copies three or four bytes of each pixel, so an image without hasAlpha drops its alpha here.
    pixels.insert(pixels.end(), &image.rgba[at], &image.rgba[at] + channels);
  }
  const Bytes raw = filterAdaptively(pixels, size_t(image.width) * channels, channels);
  const uint8_t colorType = image.hasAlpha ? 6 : 2;
  // Both ways carry the same filtered rows; the second assembles the chunks itself, since the size
  // of each IDAT is the caller's choice.
  if (idatChunkSize == 0) return makePng(image.width, image.height, 8, colorType, raw);
  return concat({kSignature, ihdr(image.width, image.height, 8, colorType),
                 idatChunks(zlibCompress(raw, 6), idatChunkSize), iend()});
}

Bytes makePalettedSystem(uint32_t seed) {
  Rng rng(seed);
  Bytes plte;
  for (int i = 0; i < 32; ++i) {
    Rgb col = i == 0 ? Rgb{0, 0, 0} : rng.colour();
    plte.insert(plte.end(), {col.r, col.g, col.b});
  }
  Bytes indices(160 * 80);
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 160; ++x) {
      // A window frame in the top-left 32 x 32 and colour swatches elsewhere.
      bool frame = x < 32 && y < 32 && (x < 2 || y < 2 || x > 29 || y > 29);
      // Swatches are numbered ten to a row and wrap at the 32 palette entries: (100, 50) gives (6
      // + 30) % 32 = 4.
      indices[size_t(y) * 160 + size_t(x)] =
          uint8_t(frame ? 1 : (x < 32 && y < 32 ? 2 : (x / 16 + (y / 16) * 10) % 32));
    }
  }
  return makeIndexedPng(160, 80, plte, {}, indices);
}

Bytes makeSquaresPng(uint32_t side) {
  Bytes rows;
  rows.reserve(size_t(side) * (1 + 3 * size_t(side)));
  for (uint32_t y = 0; y < side; ++y) {
    // Each row starts with its filter type; 0 means unfiltered.
    rows.push_back(0);
    for (uint32_t x = 0; x < side; ++x) {
      // At (130, 70) c is (2 + 3) % 40 = 5, the colour (30, 230, 15). Even c = 39 gives (234, 60,
      // 117), so no channel overflows.
      const uint32_t c = (x / 64 + y / 64 * 3) % 40;
      rows.insert(rows.end(), {uint8_t(c * 6), uint8_t(255 - c * 5), uint8_t(c * 3)});
    }
  }
  return makePng(side, side, 8, 2, rows);
}

}  // namespace quillmere::test
