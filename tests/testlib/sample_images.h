// Typical RPG Maker 2000/2003 images, drawn procedurally: the sample game,
// the tests and the benchmarks are made of them. Each is varied by a seed, so
// that a project of many files holds no two alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "png_builder.h"

namespace quillmere::test {

// Straight (not premultiplied) 8-bit RGBA, rows from the top.
struct SampleImage {
  uint32_t width = 0;
  uint32_t height = 0;
  Bytes rgba;
  bool hasAlpha = false;  // stored as colour type 6 rather than 2
};

// 288 x 256: eight walking characters of 3 x 4 frames of 24 x 32 on a key
// colour, some 50 colours.
SampleImage makeCharset(uint32_t seed);
// 480 x 256: 16 x 16 tiles of ground, water and walls, about 100 colours; the
// tile holding (296, 135) is the key colour.
SampleImage makeChipset(uint32_t seed);
// 96 x 96: two by two faces of 48 x 48. With smoothShading the faces are
// shaded in thousands of colours, too many for a palette.
SampleImage makeFaceSet(uint32_t seed, bool smoothShading);
// 320 x 240: a sky in bands with hills. With smoothShading the sky is a
// continuous gradient, too many colours for a palette.
SampleImage makePanorama(uint32_t seed, bool smoothShading);
// 320 x 160 with alpha: a title plate with a soft black shadow, whose
// partly transparent pixels a palette holds exactly.
SampleImage makePicture(uint32_t seed);

// Pixel art of any size: cells of cellWidth x cellHeight holding outlined,
// shaded shapes over a flat ground (a key colour; with hasAlpha transparent,
// with soft shadows), shading done in bands with ordered dithering between
// them, and some textured tiles. Every colour comes from `ramps` ramps of 8
// shades.
SampleImage makePixelArt(int width, int height, bool hasAlpha, int cellWidth, int cellHeight,
                         int ramps, uint64_t seed);
// Exactly 256 colours: pixel art of 32 ramps, every colour shown in the top
// row, filled up with near-greys the art does not use.
SampleImage makeFullPalette(int width, int height);
// A photograph-like picture: smooth light and colour with sensor noise, so
// that hundreds of thousands of colours occur.
SampleImage makePhoto(int width, int height);

// A true-colour PNG of the image, each row with the filter that a paint
// program would pick (the smallest sum of absolute differences), compressed
// at zlib's level 6: in one IDAT chunk, or in chunks of idatChunkSize bytes
// as libpng writes them (8192).
Bytes encodeSample(const SampleImage& image, size_t idatChunkSize = 0);

// side x side pixels of 40 colours in squares of 64, rows unfiltered: a
// small file of a large image.
Bytes makeSquaresPng(uint32_t side);

// An already paletted 160 x 80 system graphic with 32 entries.
Bytes makePalettedSystem(uint32_t seed);

}  // namespace quillmere::test
