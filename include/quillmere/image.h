// The raster model: the seven Image kinds the PNG decoder yields, their pixel
// reads, and the Paletted image that a conversion produces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmere {

// A pixel read: four 16-bit channels, colour premultiplied by alpha.
struct Color {
  uint16_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

// A colour as 8-bit red, green and blue.
struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A palette colour made by the conversion: four 8-bit channels, premultiplied
// (each reads back as its value x 257, always 8-bit exact), or, with
// straight, the straight-alpha R, G, B and A that the file stores, reading
// back as a decoder reads them: floor(C x 257 x A / 255) and A x 257. The
// straight form holds what the premultiplied one cannot: a semi-transparent
// colour whose read is not 8-bit exact, and the colour stored under a
// transparent entry.
struct PaletteColor {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool straight = false;
  friend bool operator==(const PaletteColor&, const PaletteColor&) = default;

  // The entry the file stores as R, G, B and A: premultiplied where that
  // form is the same entry (opaque, or transparent black), so that one
  // entry has one form.
  static constexpr PaletteColor fromStored(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    const bool same = a == 255 || (a == 0 && r == 0 && g == 0 && b == 0);
    return {r, g, b, a, !same};
  }

  constexpr Color read() const {
    if (straight) {
      auto premultiply = [a = uint32_t(a)](uint32_t c) { return uint16_t(c * 257 * a / 255); };
      return {premultiply(r), premultiply(g), premultiply(b), static_cast<uint16_t>(a * 257)};
    }
    return {static_cast<uint16_t>(r * 257), static_cast<uint16_t>(g * 257),
            static_cast<uint16_t>(b * 257), static_cast<uint16_t>(a * 257)};
  }
};

enum class ImageKind : uint8_t {
  Gray8,    // Y: reads (Y x 257, ..., 65535)
  Gray16,   // Y, big-endian: reads (Y, Y, Y, 65535)
  RGBA8,    // premultiplied R, G, B, A: reads each x 257
  NRGBA8,   // straight R, G, B, A: reads floor(C x 257 x A / 255), A x 257
  RGBA16,   // premultiplied, big-endian samples: reads them as they are
  NRGBA16,  // straight, big-endian samples: reads floor(C x A / 65535), A
  Paletted  // one index per pixel into palette()
};

// Bytes each kind stores per pixel: 1, 2, 4, 4, 8, 8, 1.
size_t bytesPerPixel(ImageKind kind);

// An owned byte buffer that grows in place where the allocator can, so that
// growing storage as decoded rows arrive costs no copy of what is already
// there: from the C heap (realloc), and past 32 MiB from the system's page
// mappings where they serve better (see large_block.h). An allocation failure
// is reported, never thrown.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ~ByteBuffer();

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // The bytes it may grow to without allocating.
  size_t capacity() const { return capacity_; }

  // Grows or shrinks to n bytes; bytes added are left uninitialised, or set to
  // 0 when zero is true. Returns false, changing nothing, when memory runs out.
  bool resize(size_t n, bool zero = false);

 private:
  void release();

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool large_ = false;  // data_ is a large block, not from the C heap
};

// A decoded image of one of the seven kinds, top-left corner at (0, 0).
// Storage is row by row from the top with stride() bytes a row; rows are
// allocated on demand so that a decoder need not trust declared dimensions.
class Image {
 public:
  Image() = default;
  // An image with no rows allocated yet.
  Image(ImageKind kind, int32_t width, int32_t height);
  // An image whose rows all lie in pix, from its start, stride() bytes a
  // row; pix holds at least that many bytes for every row.
  Image(ImageKind kind, int32_t width, int32_t height, ByteBuffer pix);

  ImageKind kind() const { return kind_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  size_t stride() const { return stride_; }

  // Before any row is allocated: rows are allocated within spare, a buffer
  // whose capacity a former image left, as far as it reaches.
  void reuseStorage(ByteBuffer spare);
  // Hands the storage over, the image left without rows.
  ByteBuffer releaseStorage();

  // Makes sure rows 0 to rows - 1 have storage; new rows are zeroed when zero
  // is true. Grows geometrically, never past height(). False when memory runs
  // out (the image is then unchanged).
  bool ensureRows(int32_t rows, bool zero);
  int32_t rowsAllocated() const { return rowsAllocated_; }

  uint8_t* row(int32_t y) { return pix_.data() + stride_ * size_t(y); }
  const uint8_t* row(int32_t y) const { return pix_.data() + stride_ * size_t(y); }

  // Paletted images: the read of each entry.
  std::vector<Color>& palette() { return palette_; }
  const std::vector<Color>& palette() const { return palette_; }
  // Paletted images from a file: the R, G, B that each entry stores, which
  // its read loses where the entry is transparent.
  std::vector<Rgb>& storedRgb() { return storedRgb_; }
  const std::vector<Rgb>& storedRgb() const { return storedRgb_; }

  // The pixel read at (x, y); the pixel must lie inside the allocated rows.
  Color at(int32_t x, int32_t y) const;
  // The reads of all width() pixels of row y.
  void readRow(int32_t y, Color* out) const { readPixels(0, y, width_, out); }
  // The reads of the n pixels of row y from column x on.
  void readPixels(int32_t x, int32_t y, int32_t n, Color* out) const;

 private:
  ImageKind kind_ = ImageKind::Gray8;
  int32_t width_ = 0;
  int32_t height_ = 0;
  size_t stride_ = 0;
  int32_t rowsAllocated_ = 0;
  ByteBuffer pix_;
  std::vector<Color> palette_;
  std::vector<Rgb> storedRgb_;
};

// Whether a and b read alike pixel for pixel: the same bounds, and the same
// four channels at every (x, y), whatever their kinds.
bool readsAlike(const Image& a, const Image& b);

// The conversion's result: one 8-bit index per pixel, rows from the top, each
// row from the left (stride = width), and an ordered palette.
struct PalettedImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pix;
  std::vector<PaletteColor> palette;

  Color at(int32_t x, int32_t y) const {
    return palette[pix[size_t(y) * size_t(width) + size_t(x)]].read();
  }
};

}  // namespace quillmere
