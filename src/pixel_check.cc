// The check that every pixel of the converted image, as the written file
// reads it back, reads exactly like the source's: row by row on the stored
// samples, and pixel by pixel only in a row where one differs.
#include "pixel_check.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "error_texts.h"
#include "png_palette.h"
#include "stored_pixel.h"
#include "vesk_internal.h"

namespace quillmere {
namespace {

// The pixel at (x, y) of src reads otherwise from the file: what of it 8
// bits cannot store.
UnstorablePixel::Why whyUnstorable(const Image& src, int32_t x, int32_t y) {
  const ImageKind kind = src.kind();
  if (kind == ImageKind::Gray16 || kind == ImageKind::RGBA16 || kind == ImageKind::NRGBA16) {
    const size_t size = bytesPerPixel(kind);
    const uint8_t* p = src.row(y) + size_t(x) * size;
    for (size_t i = 0; i < size; i += 2) {
      if (p[i] != p[i + 1]) return UnstorablePixel::Why::SixteenBitSample;
    }
  }
  const uint16_t alpha = src.at(x, y).a;
  if (alpha != 0 && alpha != 0xFFFF) return UnstorablePixel::Why::PartlyTransparent;
  return UnstorablePixel::Why::Other;
}

Error mismatchAt(const Image& src, int32_t x, int32_t y) {
  return Error::plainAt(std::string(vesk::kMismatchAtPixel) + pairText(x, y),
                        {x, y, whyUnstorable(src, x, y)});
}

// Not 0 when some pixel of row y may read otherwise than the file's entry at
// its index. The reads of the stored samples, by kind:
//   grey, 8 or 16 bits: (Y, Y, Y, 65535) with Y = y x 257 or the sample;
//   8-bit premultiplied, and straight at alpha 255: each byte x 257;
//   straight at alpha 0: (0, 0, 0, 0);
//   16-bit premultiplied, and straight at alpha 65535: the samples;
//   paletted: the read of its entry.
// Straight alpha anywhere between takes the general pixel read.
template <ImageKind K>
uint64_t rowDiffers(const Image& src, int32_t y, const uint8_t* idx, const FileReads& file,
                    const uint64_t* srcReads) {
  using T = StoredPixel<K>;
  const uint8_t* row = src.row(y);
  uint64_t diff = 0;
  auto check = [&](int32_t x) {
    const uint8_t* p = row + size_t(x) * sizeof(T);
    if constexpr (K == ImageKind::Gray8) {
      diff |= uint32_t(p[0]) ^ file.grey8[idx[x]];
    } else if constexpr (K == ImageKind::Gray16) {
      diff |= pixel::be16(p) ^ file.grey16[idx[x]];
    } else if constexpr (K == ImageKind::RGBA8) {
      diff |= uint64_t(loadPixel<uint32_t>(row, x)) ^ file.colour8[idx[x]];
    } else if constexpr (K == ImageKind::NRGBA8) {
      const uint8_t alpha = p[3];
      if (uint8_t(alpha + 1) > 1) [[unlikely]] {
        diff |= bitsOf(pixel::read(K, p, src.palette())) ^ file.reads[idx[x]];
      } else {
        const uint64_t stored = alpha == 0 ? 0 : loadPixel<uint32_t>(row, x);
        diff |= stored ^ file.colour8[idx[x]];
      }
    } else if constexpr (K == ImageKind::RGBA16 || K == ImageKind::NRGBA16) {
      const uint16_t alpha = pixel::be16(p + 6);
      Color c{pixel::be16(p), pixel::be16(p + 2), pixel::be16(p + 4), alpha};
      if constexpr (K == ImageKind::NRGBA16) {
        if (alpha == 0) {
          c = Color{};
        } else if (alpha != 0xFFFF) [[unlikely]] {
          c = pixel::read(K, p, src.palette());
        }
      }
      diff |= bitsOf(c) ^ file.reads[idx[x]];
    } else {
      diff |= srcReads[p[0]] ^ file.reads[idx[x]];
    }
    return true;
  };
  // A pixel that stores what its left neighbour stores, with the same index,
  // matches exactly when that neighbour does.
  auto sameIndices = [&](int32_t x, int32_t n) {
    return std::memcmp(idx + x, idx + x - 1, size_t(n)) == 0;
  };
  walkRowSkippingRuns<sizeof(T)>(row, src.width(), check, sameIndices);
  return diff;
}

}  // namespace

FileReads::FileReads(const std::vector<PaletteColor>& palette) {
  // Each entry as the file will hold it and a decoder read it back; an
  // index past the palette reads as opaque black, as a decoder widens the
  // palette.
  const size_t n = std::min(palette.size(), kMaxPaletteLen);
  for (size_t i = 0; i < n; ++i) set(i, readStoredEntry(storedEntryOf(palette[i])));
  if (n < kMaxPaletteLen) {
    set(n, Color{0, 0, 0, 0xFFFF});
    std::fill(reads + n + 1, reads + kMaxPaletteLen, reads[n]);
    std::fill(colour8 + n + 1, colour8 + kMaxPaletteLen, colour8[n]);
    std::fill(grey16 + n + 1, grey16 + kMaxPaletteLen, grey16[n]);
    std::fill(grey8 + n + 1, grey8 + kMaxPaletteLen, grey8[n]);
  }
}

void FileReads::set(size_t i, Color c) {
  reads[i] = bitsOf(c);
  if (isExact8(c)) {
    const uint8_t bytes[4] = {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), uint8_t(c.a)};
    uint32_t pixel;
    std::memcpy(&pixel, bytes, sizeof pixel);
    colour8[i] = pixel;
  } else {
    colour8[i] = uint64_t{1} << 32;
  }
  const bool grey = c.a == 0xFFFF && c.r == c.g && c.g == c.b;
  grey16[i] = grey ? c.r : 0x10000;
  grey8[i] = grey && isExact8(c.r) ? uint16_t(c.r & 0xFF) : 0x100;
}

PixelCheck::PixelCheck(const Image& src, const PalettedImage& dest)
    : src_(src), dest_(dest), file_(dest.palette) {
  // A paletted source's reads by index, as Image::at gives them.
  if (src.kind() == ImageKind::Paletted) {
    const size_t n = std::min(src.palette().size(), kMaxPaletteLen);
    for (size_t i = 0; i < n; ++i) srcReads_[i] = bitsOf(src.palette()[i]);
  }
}

Error PixelCheck::row(int32_t y) const {
  const uint8_t* idx = dest_.pix.data() + size_t(y) * size_t(dest_.width);
  // Nearly every row matches: look for the pixel only when one differs,
  // with the pixel reads themselves.
  const bool differs = withKind(src_.kind(), [&](auto kind) {
    return rowDiffers<decltype(kind)::value>(src_, y, idx, file_, srcReads_) != 0;
  });
  if (!differs) return Error();
  for (int32_t x = 0; x < src_.width(); ++x) {
    if (bitsOf(src_.at(x, y)) != file_.reads[idx[x]]) return mismatchAt(src_, x, y);
  }
  return Error();
}

Error comparePixels(const Image& src, const PalettedImage& dest) {
  if (src.width() != dest.width) {
    return plainError(vesk::kWidthMismatch);
  }
  if (src.height() != dest.height) {
    return plainError(vesk::kHeightMismatch);
  }
  const PixelCheck check(src, dest);
  for (int32_t y = 0; y < src.height(); ++y) {
    if (Error err = check.row(y)) return err;
  }
  return Error();
}

}  // namespace quillmere
