// The PNG decoder's rows of image data: the sample layouts turned into the
// Image kinds, the rows of the image or of each interlace pass read from the
// compressed stream (png_idat_stream.h) or from the data inflated whole
// (png_whole_stream.h) and unfiltered, and Adam7 placement.
//
// Nothing here is sized by the declared dimensions before the data arrive:
// on the zlib path the row buffers, the storage of each interlace pass and
// the image rows all grow as inflated bytes come in, so a header that
// declares a huge image with a few bytes of data costs a few bytes of
// memory; the whole stream is inflated into a buffer of the declared size
// only when its compressed bytes could fill it.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "png_decode_internal.h"
#include "png_idat_stream.h"
#include "png_memory.h"
#include "png_unfilter.h"
#include "png_whole_stream.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmere::pngdec {
namespace {

// Samples to pixels. Each combination of colour type, bit depth and tRNS has
// its own loop; the loop is chosen once per row.

// The layouts stand in groups, one line each.
// clang-format off
enum class Layout : uint8_t {
  Gray1, Gray2, Gray4, Gray8, Gray16,                 // grey
  GrayKey1, GrayKey2, GrayKey4, GrayKey8, GrayKey16,  // grey with a key from tRNS
  Rgb8, RgbKey8, Rgb16, RgbKey16,                     // truecolour, without and with a key
  Index1, Index2, Index4, Index8,                     // indexed
  GrayAlpha8, GrayAlpha16, Rgba8, Rgba16,             // with an alpha channel
};
// clang-format on

struct Format {
  Layout layout;
  ImageKind kind;
  unsigned bitsPerPixel;
  size_t filterBytes;  // one pixel's bytes for filtering: ceil(bits / 8)
};

Format formatOf(const PNGHeader& h, bool hasKey) {
  unsigned samples = h.colorType == kColorTruecolor        ? 3
                     : h.colorType == kColorGrayAlpha      ? 2
                     : h.colorType == kColorTruecolorAlpha ? 4
                                                           : 1;
  unsigned bits = samples * h.bitDepth;
  auto make = [&](Layout layout, ImageKind kind) {
    return Format{layout, kind, bits, (bits + 7) / 8};
  };
  bool d16 = h.bitDepth == 16;
  switch (h.colorType) {
    case kColorGray: {
      static constexpr Layout plain[] = {Layout::Gray1, Layout::Gray2, Layout::Gray4, Layout::Gray8,
                                         Layout::Gray16};
      static constexpr Layout keyed[] = {Layout::GrayKey1, Layout::GrayKey2, Layout::GrayKey4,
                                         Layout::GrayKey8, Layout::GrayKey16};
      int i = h.bitDepth == 1   ? 0
              : h.bitDepth == 2 ? 1
              : h.bitDepth == 4 ? 2
              : h.bitDepth == 8 ? 3
                                : 4;
      if (!hasKey) return make(plain[i], d16 ? ImageKind::Gray16 : ImageKind::Gray8);
      return make(keyed[i], d16 ? ImageKind::NRGBA16 : ImageKind::NRGBA8);
    }
    case kColorTruecolor:
      if (d16) {
        return hasKey ? make(Layout::RgbKey16, ImageKind::NRGBA16)
                      : make(Layout::Rgb16, ImageKind::RGBA16);
      }
      return hasKey ? make(Layout::RgbKey8, ImageKind::NRGBA8)
                    : make(Layout::Rgb8, ImageKind::RGBA8);
    case kColorIndexed: {
      Layout layout = h.bitDepth == 1   ? Layout::Index1
                      : h.bitDepth == 2 ? Layout::Index2
                      : h.bitDepth == 4 ? Layout::Index4
                                        : Layout::Index8;
      return make(layout, ImageKind::Paletted);
    }
    case kColorGrayAlpha:
      return d16 ? make(Layout::GrayAlpha16, ImageKind::NRGBA16)
                 : make(Layout::GrayAlpha8, ImageKind::NRGBA8);
    default:
      return d16 ? make(Layout::Rgba16, ImageKind::NRGBA16)
                 : make(Layout::Rgba8, ImageKind::NRGBA8);
  }
}

// Sample x of a row packed D bits a sample, most significant bits first.
template <unsigned D>
inline uint8_t sampleAt(const uint8_t* src, size_t x) {
  constexpr unsigned kPerByte = 8 / D;
  constexpr unsigned kMask = (1u << D) - 1;
  unsigned shift = 8 - D * (1 + unsigned(x % kPerByte));
  return uint8_t((src[x / kPerByte] >> shift) & kMask);
}

// Grey levels of D bits scaled to 8: x 255, x 85, x 17, x 1.
template <unsigned D>
constexpr uint8_t kGrayScale = D == 1   ? 255
                               : D == 2 ? 85
                               : D == 4 ? 17
                                        : 1;

template <unsigned D>
void grayRow(const uint8_t* src, uint8_t* dst, size_t width) {
  for (size_t x = 0; x < width; ++x) dst[x] = uint8_t(sampleAt<D>(src, x) * kGrayScale<D>);
}

template <unsigned D>
void grayKeyRow(const uint8_t* src, uint8_t* dst, size_t width, uint8_t key) {
  for (size_t x = 0; x < width; ++x, dst += 4) {
    uint8_t y = uint8_t(sampleAt<D>(src, x) * kGrayScale<D>);
    dst[0] = dst[1] = dst[2] = y;
    dst[3] = y == key ? 0 : 255;
  }
}

// Returns the largest index of the row.
template <unsigned D>
uint8_t indexRow(const uint8_t* src, uint8_t* dst, size_t width) {
  uint8_t top = 0;
  for (size_t x = 0; x < width; ++x) {
    dst[x] = sampleAt<D>(src, x);
    top = std::max(top, dst[x]);
  }
  return top;
}

uint8_t index8Row(const uint8_t* src, uint8_t* dst, size_t width) {
  std::memcpy(dst, src, width);
  uint8_t top = 0;
  for (size_t x = 0; x < width; ++x) top = std::max(top, src[x]);
  return top;
}

// R, G, B to R, G, B, 255. Each pixel but the last is loaded as four bytes
// (the fourth belongs to the next pixel) and stored with the fourth set;
// with SSE2, four pixels a step while 16 bytes can be read.
void rgbToRgba(const uint8_t* src, uint8_t* dst, size_t width) {
  constexpr uint32_t kOpaque = std::endian::native == std::endian::little ? 0xFF000000u : 0xFFu;
  size_t x = 0;
#if defined(__SSE2__)
  // Pixel k of the 12 bytes moves k bytes up: bytes 3k to 3k + 2 go to
  // 4k to 4k + 2, and byte 4k + 3 becomes 255.
  const __m128i keep0 = _mm_setr_epi32(0x00FFFFFF, 0, 0, 0);
  const __m128i keep1 = _mm_setr_epi32(0, 0x00FFFFFF, 0, 0);
  const __m128i keep2 = _mm_setr_epi32(0, 0, 0x00FFFFFF, 0);
  const __m128i keep3 = _mm_setr_epi32(0, 0, 0, 0x00FFFFFF);
  const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
  for (; 3 * x + 16 <= 3 * width; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x));
    __m128i out = _mm_or_si128(_mm_and_si128(v, keep0), opaque);
    out = _mm_or_si128(out, _mm_and_si128(_mm_slli_si128(v, 1), keep1));
    out = _mm_or_si128(out, _mm_and_si128(_mm_slli_si128(v, 2), keep2));
    out = _mm_or_si128(out, _mm_and_si128(_mm_slli_si128(v, 3), keep3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x), out);
  }
#endif
  for (; x + 1 < width; ++x) {
    uint32_t v;
    std::memcpy(&v, src + 3 * x, 4);
    v |= kOpaque;
    std::memcpy(dst + 4 * x, &v, 4);
  }
  dst[4 * x] = src[3 * x];
  dst[4 * x + 1] = src[3 * x + 1];
  dst[4 * x + 2] = src[3 * x + 2];
  dst[4 * x + 3] = 0xFF;
}

// Turns unfiltered rows into the Image kind's storage.
class RowConverter {
 public:
  RowConverter(Layout layout, unsigned depth, const ColorInfo& info)
      : layout_(layout), key_(info.key) {
    // 8-bit and narrower images compare only the low byte of each 16-bit
    // tRNS sample, for 1, 2 and 4 bits scaled like the grey levels (modulo
    // 256); 16-bit images compare whole samples.
    unsigned scale = depth == 1 ? 255 : depth == 2 ? 85 : depth == 4 ? 17 : 1;
    grayKey_ = uint8_t(info.key[1] * scale);
  }

  // Converts one row of width pixels. For an indexed image returns the
  // largest index in the row, else 0.
  uint8_t convert(const uint8_t* src, uint8_t* dst, size_t width) const;

 private:
  Layout layout_;
  std::array<uint8_t, 6> key_;
  uint8_t grayKey_;
};

uint8_t RowConverter::convert(const uint8_t* src, uint8_t* dst, size_t width) const {
  switch (layout_) {
    case Layout::Gray1:
      grayRow<1>(src, dst, width);
      break;
    case Layout::Gray2:
      grayRow<2>(src, dst, width);
      break;
    case Layout::Gray4:
      grayRow<4>(src, dst, width);
      break;
    case Layout::Gray8:
      std::memcpy(dst, src, width);
      break;
    case Layout::Gray16:
      std::memcpy(dst, src, width * 2);
      break;
    case Layout::GrayKey1:
      grayKeyRow<1>(src, dst, width, grayKey_);
      break;
    case Layout::GrayKey2:
      grayKeyRow<2>(src, dst, width, grayKey_);
      break;
    case Layout::GrayKey4:
      grayKeyRow<4>(src, dst, width, grayKey_);
      break;
    case Layout::GrayKey8:
      grayKeyRow<8>(src, dst, width, grayKey_);
      break;
    case Layout::GrayKey16:
      for (size_t x = 0; x < width; ++x, src += 2, dst += 8) {
        bool clear = src[0] == key_[0] && src[1] == key_[1];
        dst[0] = dst[2] = dst[4] = src[0];
        dst[1] = dst[3] = dst[5] = src[1];
        dst[6] = dst[7] = clear ? 0 : 0xFF;
      }
      break;
    case Layout::Rgb8:
      rgbToRgba(src, dst, width);
      break;
    case Layout::RgbKey8:
      for (size_t x = 0; x < width; ++x, src += 3, dst += 4) {
        bool clear = src[0] == key_[1] && src[1] == key_[3] && src[2] == key_[5];
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = clear ? 0 : 0xFF;
      }
      break;
    case Layout::Rgb16:
      for (size_t x = 0; x < width; ++x, src += 6, dst += 8) {
        std::memcpy(dst, src, 6);
        dst[6] = dst[7] = 0xFF;
      }
      break;
    case Layout::RgbKey16:
      for (size_t x = 0; x < width; ++x, src += 6, dst += 8) {
        std::memcpy(dst, src, 6);
        dst[6] = dst[7] = std::memcmp(src, key_.data(), 6) == 0 ? 0 : 0xFF;
      }
      break;
    case Layout::Index1:
      return indexRow<1>(src, dst, width);
    case Layout::Index2:
      return indexRow<2>(src, dst, width);
    case Layout::Index4:
      return indexRow<4>(src, dst, width);
    case Layout::Index8:
      return index8Row(src, dst, width);
    case Layout::GrayAlpha8:
      for (size_t x = 0; x < width; ++x, src += 2, dst += 4) {
        dst[0] = dst[1] = dst[2] = src[0];
        dst[3] = src[1];
      }
      break;
    case Layout::GrayAlpha16:
      for (size_t x = 0; x < width; ++x, src += 4, dst += 8) {
        dst[0] = dst[2] = dst[4] = src[0];
        dst[1] = dst[3] = dst[5] = src[1];
        dst[6] = src[2];
        dst[7] = src[3];
      }
      break;
    case Layout::Rgba8:
      std::memcpy(dst, src, width * 4);
      break;
    case Layout::Rgba16:
      std::memcpy(dst, src, width * 8);
      break;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Rows of an image or of one interlace pass.

// The image data inflated whole (png_whole_stream.h), handed out a row at a
// time as the compressed stream hands them out.
class InflatedRows {
 public:
  explicit InflatedRows(const uint8_t* data) : next_(data) {}
  Error readRow(ByteBuffer& buf, uint64_t n) {
    if (!growTo(buf, n, n)) return outOfMemory();
    std::memcpy(buf.data(), next_, size_t(n));
    next_ += n;
    return {};
  }

 private:
  const uint8_t* next_;
};

// Where nothing is to be done with a row once it is converted.
struct NoFinish {
  void operator()(uint32_t, const uint8_t*) const {}
};

// Rows from Source, the compressed stream (IdatStream) or the data inflated
// whole (InflatedRows): each read whole into a row buffer of its own, so
// that the converted rows may overwrite the source's bytes once read.
template <typename Source>
class RowDecoder {
 public:
  RowDecoder(Source& z, const Format& format, const RowConverter& converter, ColorInfo& info)
      : z_(z), format_(format), converter_(converter), info_(info) {}

  // Decodes height rows of width pixels, with zeros above the first.
  // rowAt(y) gives the storage for converted row y, or null when memory runs
  // out; it is asked only once the row's data have arrived. finish(y, row)
  // is told of each row once converted.
  template <typename RowAt, typename Finish = NoFinish>
  Error decode(uint32_t width, uint32_t height, RowAt&& rowAt, Finish&& finish = {}) {
    uint64_t rowBytes = 1 + (uint64_t(format_.bitsPerPixel) * width + 7) / 8;
    ByteBuffer* cur = &a_;
    ByteBuffer* prev = &b_;
    for (uint32_t y = 0; y < height; ++y) {
      if (Error err = z_.readRow(*cur, rowBytes)) return err;
      uint8_t* row = cur->data();
      const uint8_t* above = y == 0 ? nullptr : prev->data() + 1;
      if (!unfilter(format_.filterBytes, row[0], row + 1, above, size_t(rowBytes - 1))) {
        return formatError(reason::kBadFilterType);
      }
      uint8_t* dst = rowAt(y);
      if (dst == nullptr) return outOfMemory();
      uint8_t top = converter_.convert(row + 1, dst, width);
      // An index past the palette widens it; the new slots are opaque black.
      if (format_.kind == ImageKind::Paletted && top >= info_.paletteLen) {
        info_.paletteLen = top + 1;
      }
      finish(y, dst);
      std::swap(cur, prev);
    }
    return {};
  }

 private:
  Source& z_;
  const Format& format_;
  const RowConverter& converter_;
  ColorInfo& info_;
  // The current and the previous row, filter byte first; they grow as
  // inflated bytes arrive and are reused from row to row and pass to pass.
  ByteBuffer a_;
  ByteBuffer b_;
};

// The seven passes of Adam7: first column, first row, column step, row step.
struct Pass {
  uint32_t x0, y0, dx, dy;
};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// The width and height of pass p of the image: 0 for a pass with no pixels.
uint32_t passWidth(const Pass& p, const PNGHeader& h) {
  return (uint32_t(h.width) + p.dx - 1 - p.x0) / p.dx;
}
uint32_t passHeight(const Pass& p, const PNGHeader& h) {
  return (uint32_t(h.height) + p.dy - 1 - p.y0) / p.dy;
}

// Puts the width pixels of row py of a pass, stored compactly, at their
// places in the image.
template <size_t K>
void placeRow(Image& img, const Pass& p, uint32_t py, const uint8_t* src, uint32_t width) {
  uint8_t* dst = img.row(int32_t(p.y0 + py * p.dy)) + size_t(p.x0) * K;
  for (uint32_t px = 0; px < width; ++px, src += K, dst += size_t(p.dx) * K) {
    std::memcpy(dst, src, K);
  }
}

void placeRow(size_t pixelBytes, Image& img, const Pass& p, uint32_t py, const uint8_t* src,
              uint32_t width) {
  switch (pixelBytes) {
    case 1:
      return placeRow<1>(img, p, py, src, width);
    case 2:
      return placeRow<2>(img, p, py, src, width);
    case 4:
      return placeRow<4>(img, p, py, src, width);
    default:
      return placeRow<8>(img, p, py, src, width);
  }
}

Error decodeInterlaced(RowDecoder<IdatStream>& rows, IdatStream& z, const PNGHeader& h,
                       Image& img) {
  const size_t pixelBytes = bytesPerPixel(img.kind());
  struct Decoded {
    ByteBuffer pix;
    uint32_t width = 0, height = 0;
  };
  // Each pass goes to storage of its own that grows as its rows arrive; the
  // full image is made only once all data have arrived, so that a few bytes
  // of pass data cannot make it allocate the image's rows.
  std::array<Decoded, 7> passes;
  for (size_t i = 0; i < 7; ++i) {
    uint32_t width = passWidth(kAdam7[i], h);
    uint32_t height = passHeight(kAdam7[i], h);
    // A pass with no pixels takes no data, not even filter bytes.
    if (width == 0 || height == 0) continue;
    Decoded& pass = passes[i];
    pass.width = width;
    pass.height = height;
    uint64_t stride = uint64_t(width) * pixelBytes;
    uint64_t full = stride * height;
    Error err = rows.decode(width, height, [&](uint32_t y) -> uint8_t* {
      if (!growTo(pass.pix, (y + 1) * stride, full)) return nullptr;
      return pass.pix.data() + y * stride;
    });
    if (err) return err;
  }
  if (Error err = z.finish()) return err;

  if (!img.ensureRows(h.height, false)) return outOfMemory();
  for (size_t i = 0; i < 7; ++i) {
    Decoded& pass = passes[i];
    if (pass.width == 0 || pass.height == 0) continue;
    const size_t stride = size_t(pass.width) * pixelBytes;
    for (uint32_t py = 0; py < pass.height; ++py) {
      placeRow(pixelBytes, img, kAdam7[i], py, pass.pix.data() + py * stride, pass.width);
    }
    pass.pix = ByteBuffer();
  }
  return {};
}

// The bytes of the image data inflated: each row of the image, or of each
// pass with pixels, its filter byte and its samples.
uint64_t imageDataSize(const PNGHeader& h, const Format& format) {
  auto rows = [&](uint32_t width, uint32_t height) {
    return uint64_t(height) * (1 + (uint64_t(format.bitsPerPixel) * width + 7) / 8);
  };
  if (h.interlace != 1) return rows(uint32_t(h.width), uint32_t(h.height));
  uint64_t size = 0;
  for (const Pass& p : kAdam7) {
    const uint32_t width = passWidth(p, h), height = passHeight(p, h);
    if (width != 0 && height != 0) size += rows(width, height);
  }
  return size;
}

// The image from the image data inflated whole, which end the buffer. The
// rows of an image without interlacing go to the buffer's start, which
// becomes the image's storage: converted row y ends at or before the first
// byte of inflated row y + 1, which has been read by then, so every row is
// read before it is overwritten.
Error decodeInflated(ByteBuffer buffer, uint64_t dataSize, const PNGHeader& h, const Format& format,
                     const RowConverter& converter, ColorInfo& info, Image& img) {
  InflatedRows data(buffer.data() + (buffer.size() - dataSize));
  RowDecoder<InflatedRows> rows(data, format, converter, info);
  const size_t pixelBytes = bytesPerPixel(format.kind);
  if (h.interlace != 1) {
    const size_t stride = img.stride();
    uint8_t* base = buffer.data();
    Error err = rows.decode(uint32_t(h.width), uint32_t(h.height),
                            [&](uint32_t y) { return base + size_t(y) * stride; });
    if (err) return err;
    (void)buffer.resize(stride * size_t(h.height));  // a shrink, which cannot fail
    img = Image(format.kind, h.width, h.height, std::move(buffer));
    return {};
  }

  // Each pass row goes to its places as soon as it is converted.
  if (!img.ensureRows(h.height, false)) return outOfMemory();
  ByteBuffer passRow;
  for (const Pass& p : kAdam7) {
    const uint32_t width = passWidth(p, h), height = passHeight(p, h);
    if (width == 0 || height == 0) continue;
    if (!growTo(passRow, uint64_t(width) * pixelBytes, uint64_t(width) * pixelBytes)) {
      return outOfMemory();
    }
    Error err = rows.decode(
        width, height, [&](uint32_t) { return passRow.data(); },
        [&](uint32_t py, const uint8_t* row) { placeRow(pixelBytes, img, p, py, row, width); });
    if (err) return err;
  }
  return {};
}

}  // namespace

uint64_t wholeStreamMemory(const PNGHeader& header) {
  const Format format = formatOf(header, false);  // a key changes the kind, not the samples
  const uint64_t data = imageDataSize(header, format);
  const uint64_t image = header.DecodedSize();
  // Without interlacing the data are inflated into the image's storage,
  // made as large as either; with it, beside the image, where the zlib path
  // holds the passes.
  const uint64_t beside = header.interlace != 1 ? image : image + image / 8;
  return readAheadMemory(data) + (data > beside ? data - beside : 0);
}

Error decodeImageData(ChunkStream& stream, uint32_t firstLength, const PNGHeader& header,
                      ColorInfo& info, Image& img, const DecodeOptions& options,
                      DecodeTrace& trace) {
  const Format format = formatOf(header, info.hasKey);
  const RowConverter converter(format.layout, header.bitDepth, info);
  img = Image(format.kind, header.width, header.height);

  if (options.inflater == Inflater::Any) {
    // For an image without interlacing the buffer is the image's storage
    // too: as large as the image or as the inflated data, whichever is
    // larger, the data at its end.
    const uint64_t dataSize = imageDataSize(header, format);
    const uint64_t imageSize = uint64_t(img.stride()) * uint64_t(header.height);
    const uint64_t room = header.interlace == 1 ? dataSize : std::max(dataSize, imageSize);
    ByteBuffer inflated;
    if (inflateWhole(stream, firstLength, dataSize, room, inflated)) {
      trace.tookWholeStream = true;
      return decodeInflated(std::move(inflated), dataSize, header, format, converter, info, img);
    }
  }

  IdatStream z(stream, firstLength);
  if (Error err = z.start()) return err;
  RowDecoder<IdatStream> rows(z, format, converter, info);
  if (header.interlace == 1) return decodeInterlaced(rows, z, header, img);

  Error err =
      rows.decode(uint32_t(header.width), uint32_t(header.height), [&](uint32_t y) -> uint8_t* {
        if (!img.ensureRows(int32_t(y) + 1, false)) return nullptr;
        return img.row(int32_t(y));
      });
  if (err) return err;
  return z.finish();
}

}  // namespace quillmere::pngdec
