// Written files read by an independent decoder, libpng.
#include "quillmere/png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <random>
#include <vector>

#include "png_palette.h"

namespace quillmere {
namespace {

// The file's pixels as straight 8-bit RGBA, or nothing when libpng refuses it.
std::vector<uint8_t> readWithLibpng(const std::vector<uint8_t>& file, int32_t width,
                                    int32_t height) {
  png_image image{};
  // libpng refuses a struct whose version differs, and needs the rest zeroed before the begin
  // call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    ADD_FAILURE() << image.message;
    return {};
  }
  EXPECT_EQ(image.width, png_uint_32(width));
  EXPECT_EQ(image.height, png_uint_32(height));
  // Must precede the next assignment, which replaces the file's own format with the requested one.
  EXPECT_TRUE(image.format & PNG_FORMAT_FLAG_COLORMAP);
  image.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE depends on the format just set: 37 x 300 pixels at 4 bytes make 44400.
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    ADD_FAILURE() << image.message;
    return {};
  }
  return rgba;
}

TEST(PngEncodeLibpngTest, LibpngReadsEveryPixelAsStored) {
  std::mt19937 rng(11);
  // Lengths around the index depths: 2 fits 1 bit, 3 needs 2, 16 fills 4, 17 needs 8.
  for (size_t paletteLen : {2, 3, 16, 17, 100, 256}) {
    SCOPED_TRACE(paletteLen);
    PalettedImage img{37, 300, std::vector<uint8_t>(37 * 300), {}};
    for (size_t i = 0; i < paletteLen; ++i) {
      uint8_t a = i % 3 == 0 ? 255 : uint8_t(rng());
      if (i % 4 == 1) {
        // Straight, as the file stores it: a colour under alpha 0 too.
        if (i % 8 == 1) a = 0;
        img.palette.push_back(
            PaletteColor::fromStored(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), a));
        continue;
      }
      // No channel may exceed alpha; a + 1 is computed as int, so 255 gives 256 without wrapping.
      auto c = [&] { return uint8_t(a == 0 ? 0 : rng() % (a + 1)); };  // premultiplied
      img.palette.push_back({c(), c(), c(), a});
    }
    for (uint8_t& i : img.pix) i = uint8_t(rng() % paletteLen);
    MemoryWriter out;
    ASSERT_FALSE(EncodePNG(out, img));

    std::vector<uint8_t> rgba = readWithLibpng(out.bytes(), img.width, img.height);
    // A refused file comes back empty and stops here, before the loop indexes rgba.
    ASSERT_EQ(rgba.size(), img.pix.size() * 4);
    for (size_t p = 0; p < img.pix.size(); ++p) {
      StoredEntry e = storedEntryOf(img.palette[img.pix[p]]);
      ASSERT_EQ((StoredEntry{rgba[4 * p], rgba[4 * p + 1], rgba[4 * p + 2], rgba[4 * p + 3]}), e)
          << "pixel " << p;
    }
  }
}

}  // namespace
}  // namespace quillmere
