// Cross-checks the decoder against libpng: every valid PngSuite file is read
// by libpng as raw samples, the samples are turned into pixel reads by the
// formulas of the Image kind the file decodes to, and those must equal the
// decoder's reads pixel for pixel.
#include "quillmere/png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "png_builder.h"
#include "temp_dir.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// What libpng makes of a file: one sample a channel, unscaled, 16-bit
// samples big-endian, rows de-interlaced.
struct LibpngImage {
  uint32_t width = 0, height = 0;
  int depth = 0, colorType = 0, channels = 0;
  std::vector<uint8_t> samples;  // rows of width x channels samples
  std::vector<png_color> plte;
  std::vector<uint8_t> trnsAlpha;  // indexed: tRNS bytes
  bool hasKey = false;
  png_color_16 key{};  // grey and truecolour: tRNS key as read
};

struct ReadState {
  const Bytes* file;
  size_t pos;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t n) {
  auto* s = static_cast<ReadState*>(png_get_io_ptr(png));
  if (s->pos + n > s->file->size()) png_error(png, "read past the end");
  std::memcpy(out, s->file->data() + s->pos, n);
  s->pos += n;
}

// Only plain data live in this frame, so that libpng's longjmp on an error
// skips no destructor; out belongs to the caller.
bool readWithLibpng(const Bytes& file, LibpngImage* out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  ReadState state{&file, 0};
  std::vector<png_bytep>* rows = new std::vector<png_bytep>;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    delete rows;
    return false;
  }
  png_set_read_fn(png, &state, readFromMemory);
  png_read_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  out->depth = png_get_bit_depth(png, info);
  out->colorType = png_get_color_type(png, info);
  if (out->depth < 8) png_set_packing(png);  // one byte a sample, not scaled
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out->channels = png_get_channels(png, info);

  png_colorp plte = nullptr;
  int plteCount = 0;
  if (png_get_PLTE(png, info, &plte, &plteCount)) out->plte.assign(plte, plte + plteCount);
  png_bytep alpha = nullptr;
  int alphaCount = 0;
  png_color_16p key = nullptr;
  if (png_get_tRNS(png, info, &alpha, &alphaCount, &key)) {
    if (out->colorType == PNG_COLOR_TYPE_PALETTE) {
      out->trnsAlpha.assign(alpha, alpha + alphaCount);
    } else {
      out->hasKey = true;
      out->key = *key;
    }
  }
  size_t rowBytes = png_get_rowbytes(png, info);
  out->samples.resize(rowBytes * out->height);
  rows->resize(out->height);
  for (uint32_t y = 0; y < out->height; ++y) (*rows)[y] = &out->samples[y * rowBytes];
  png_read_image(png, rows->data());
  png_destroy_read_struct(&png, &info, nullptr);
  delete rows;
  return true;
}

// floor(c x 257 x a / 255) and floor(c x a / 65535): straight-alpha reads.
uint16_t straight8(uint32_t c, uint32_t a) { return uint16_t(c * 257 * a / 255); }
uint16_t straight16(uint32_t c, uint32_t a) { return uint16_t(uint64_t(c) * a / 65535); }

Color read8(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return {straight8(r, a), straight8(g, a), straight8(b, a), uint16_t(a * 257)};
}
Color read16(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return {straight16(r, a), straight16(g, a), straight16(b, a), uint16_t(a)};
}

// The palette that the decoder must report: PLTE entries, black past them,
// tRNS alphas, and as long as the largest of PLTE, tRNS and top index + 1.
std::vector<Color> expectedPalette(const LibpngImage& p) {
  size_t len = std::max(p.plte.size(), p.trnsAlpha.size());
  for (uint8_t index : p.samples) len = std::max<size_t>(len, size_t(index) + 1);
  std::vector<Color> out(len);
  for (size_t i = 0; i < len; ++i) {
    png_color c = i < p.plte.size() ? p.plte[i] : png_color{0, 0, 0};
    uint32_t a = i < p.trnsAlpha.size() ? p.trnsAlpha[i] : 255;
    out[i] = read8(c.red, c.green, c.blue, a);
  }
  return out;
}

// The read of pixel (x, y) by the combination table and the kinds' formulas.
Color expectedRead(const LibpngImage& p, const std::vector<Color>& palette, uint32_t x,
                   uint32_t y) {
  const bool d16 = p.depth == 16;
  const size_t n = size_t(p.channels);
  const uint8_t* s = &p.samples[(size_t(y) * p.width + x) * n * (d16 ? 2 : 1)];
  auto sample = [&](size_t i) -> uint32_t {
    return d16 ? uint32_t(s[2 * i] << 8 | s[2 * i + 1]) : s[i];
  };
  const uint32_t scale = p.depth == 1 ? 255 : p.depth == 2 ? 85 : p.depth == 4 ? 17 : 1;
  switch (p.colorType) {
    case PNG_COLOR_TYPE_GRAY: {
      if (d16) {
        uint32_t v = sample(0);
        uint32_t a = p.hasKey && v == p.key.gray ? 0 : 65535;
        return read16(v, v, v, a);
      }
      uint32_t v = sample(0) * scale;
      uint32_t a = p.hasKey && v == ((p.key.gray & 0xFF) * scale & 0xFF) ? 0 : 255;
      return read8(v, v, v, a);
    }
    case PNG_COLOR_TYPE_RGB: {
      uint32_t r = sample(0), g = sample(1), b = sample(2);
      if (d16) {
        bool clear = p.hasKey && r == p.key.red && g == p.key.green && b == p.key.blue;
        return read16(r, g, b, clear ? 0 : 65535);
      }
      bool clear = p.hasKey && r == (p.key.red & 0xFFu) && g == (p.key.green & 0xFFu) &&
                   b == (p.key.blue & 0xFFu);
      return read8(r, g, b, clear ? 0 : 255);
    }
    case PNG_COLOR_TYPE_PALETTE:
      return palette[sample(0)];
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return d16 ? read16(sample(0), sample(0), sample(0), sample(1))
                 : read8(sample(0), sample(0), sample(0), sample(1));
    default:
      return d16 ? read16(sample(0), sample(1), sample(2), sample(3))
                 : read8(sample(0), sample(1), sample(2), sample(3));
  }
}

TEST(PngLibpngTest, PngSuitePixelReadsMatchLibpng) {
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(QUILLMERE_TEST_DATA "/pngsuite")) {
    std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".png" || name[0] == 'x') continue;
    SCOPED_TRACE(name);
    Bytes file = test::readFile(entry.path());
    LibpngImage ref;
    ASSERT_TRUE(readWithLibpng(file, &ref));
    MemoryReader in(file);
    Result<Image> img = DecodePNG(in);
    ASSERT_TRUE(img) << img.error().message();
    ASSERT_EQ(uint32_t(img->width()), ref.width);
    ASSERT_EQ(uint32_t(img->height()), ref.height);

    std::vector<Color> palette;
    if (ref.colorType == PNG_COLOR_TYPE_PALETTE) {
      palette = expectedPalette(ref);
      EXPECT_EQ(img->palette(), palette);
    }
    int mismatches = 0;
    for (uint32_t y = 0; y < ref.height && mismatches < 3; ++y) {
      for (uint32_t x = 0; x < ref.width && mismatches < 3; ++x) {
        Color want = expectedRead(ref, palette, x, y);
        Color got = img->at(int32_t(x), int32_t(y));
        if (got == want) continue;
        ++mismatches;
        ADD_FAILURE() << "pixel " << x << "," << y << ": got " << got.r << " " << got.g << " "
                      << got.b << " " << got.a << ", want " << want.r << " " << want.g << " "
                      << want.b << " " << want.a;
      }
    }
    ++checked;
  }
  EXPECT_GT(checked, 150);
}

}  // namespace
}  // namespace quillmere
