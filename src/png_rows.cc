// The PNG decoder's rows: those of the image or of each interlace pass, read
// from the compressed stream (png_idat_stream.h) or from the data inflated
// whole (png_whole_stream.h), unfiltered, converted (png_samples.h) and
// placed. Nothing is sized by the declared dimensions before the data arrive:
// on the zlib path the row buffers, each pass's storage and the image rows
// grow as inflated bytes come in, so a huge declared image with a few bytes of
// data costs a few bytes; the whole stream is inflated into a buffer of the
// declared size only when its compressed bytes could fill it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "png_decode_internal.h"
#include "png_idat_stream.h"
#include "png_memory.h"
#include "png_samples.h"
#include "png_unfilter.h"
#include "png_whole_stream.h"

namespace quillmere::pngdec {
namespace {

// The data inflated whole, handed out a row at a time as IdatStream does.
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
  // out; it is asked only once the row's data have arrived. With contiguous,
  // converted row y - 1 lies just before it, as a pass's or an image's rows
  // do. finish(y, row) is told of each row once converted.
  template <typename RowAt, typename Finish = NoFinish>
  Error decode(uint32_t width, uint32_t height, bool contiguous, RowAt&& rowAt,
               Finish&& finish = {}) {
    uint64_t rowBytes = 1 + (uint64_t(format_.bitsPerPixel) * width + 7) / 8;
    const size_t stride = size_t(width) * bytesPerPixel(format_.kind);
    // RGB rows go to their four-byte pixels as they are unfiltered, from the
    // converted row above: one step instead of two.
    const bool rgb = contiguous && format_.layout == Layout::Rgb8;
    ByteBuffer* cur = &a_;
    ByteBuffer* prev = &b_;
    for (uint32_t y = 0; y < height; ++y) {
      if (Error err = z_.readRow(*cur, rowBytes)) return err;
      uint8_t* row = cur->data();
      if (rgb) {
        uint8_t* dst = rowAt(y);
        if (dst == nullptr) return outOfMemory();
        if (!unfilterRgbToRgba(row[0], row + 1, y == 0 ? nullptr : dst - stride, dst, width)) {
          return formatError(reason::kBadFilterType);
        }
        finish(y, dst);
        continue;
      }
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

// Puts the width pixels of pass row py, stored compactly, at their places.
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
    Error err = rows.decode(width, height, true, [&](uint32_t y) -> uint8_t* {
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

// A buffer that goes back to the caller's kept buffers, if any, however the
// decoding ends.
class Borrowed {
 public:
  Borrowed(ConversionBuffers* to, ByteBuffer buffer) : to_(to), buffer_(std::move(buffer)) {}
  ~Borrowed() {
    if (to_ != nullptr) to_->give(std::move(buffer_));
  }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  ByteBuffer& get() { return buffer_; }

 private:
  ConversionBuffers* to_;
  ByteBuffer buffer_;
};

// The image from the image data inflated whole, which end the buffer. Rows
// without interlacing go to the buffer's start, the image's storage: converted
// row y ends at or before the first byte of inflated row y + 1, read by then,
// so every row is read before it is overwritten.
Error decodeInflated(Borrowed& buffer, uint64_t dataSize, const PNGHeader& h, const Format& format,
                     const RowConverter& converter, ColorInfo& info, Image& img,
                     const DecodeOptions& options, bool whole) {
  InflatedRows data(buffer.get().data() + (buffer.get().size() - dataSize));
  RowDecoder<InflatedRows> rows(data, format, converter, info);
  const size_t pixelBytes = bytesPerPixel(format.kind);
  if (h.interlace != 1) {
    const size_t stride = img.stride();
    uint8_t* base = buffer.get().data();
    auto rowAt = [&](uint32_t y) { return base + size_t(y) * stride; };
    Error err = options.atRow ? rows.decode(uint32_t(h.width), uint32_t(h.height), true, rowAt,
                                            [&](uint32_t y, const uint8_t* row) {
                                              options.atRow(format.kind, h.width, h.height,
                                                            int32_t(y), row, whole);
                                            })
                              : rows.decode(uint32_t(h.width), uint32_t(h.height), true, rowAt);
    if (err) return err;
    (void)buffer.get().resize(stride * size_t(h.height));  // a shrink, which cannot fail
    img = Image(format.kind, h.width, h.height, std::move(buffer.get()));
    return {};
  }

  // Each pass row goes to its places as soon as it is converted.
  if (options.buffers != nullptr) img.reuseStorage(options.buffers->take(img.stride() * h.height));
  if (!img.ensureRows(h.height, false)) return outOfMemory();
  ByteBuffer passRow;
  for (const Pass& p : kAdam7) {
    const uint32_t width = passWidth(p, h), height = passHeight(p, h);
    if (width == 0 || height == 0) continue;
    if (!growTo(passRow, uint64_t(width) * pixelBytes, uint64_t(width) * pixelBytes)) {
      return outOfMemory();
    }
    Error err = rows.decode(
        width, height, false, [&](uint32_t) { return passRow.data(); },
        [&](uint32_t py, const uint8_t* row) { placeRow(pixelBytes, img, p, py, row, width); });
    if (err) return err;
  }
  return {};
}

}  // namespace

uint64_t imageDataSize(const PNGHeader& h) {
  // A key changes the kind, not the samples.
  const unsigned bitsPerPixel = formatOf(h, false).bitsPerPixel;
  auto rows = [&](uint32_t width, uint32_t height) {
    return uint64_t(height) * (1 + (uint64_t(bitsPerPixel) * width + 7) / 8);
  };
  if (h.interlace != 1) return rows(uint32_t(h.width), uint32_t(h.height));
  uint64_t size = 0;
  for (const Pass& p : kAdam7) {
    const uint32_t width = passWidth(p, h), height = passHeight(p, h);
    if (width != 0 && height != 0) size += rows(width, height);
  }
  return size;
}

Error decodeImageData(ChunkStream& stream, uint32_t firstLength, const PNGHeader& header,
                      ColorInfo& info, Image& img, const DecodeOptions& options,
                      DecodeTrace& trace) {
  const Format format = formatOf(header, info.hasKey);
  const RowConverter converter(format.layout, header.bitDepth, info);
  img = Image(format.kind, header.width, header.height);

  if (options.inflater == Inflater::Any) {
    // Without interlacing the buffer is the image's storage too: as large as
    // the image or the inflated data, whichever is larger, the data at its end.
    const uint64_t dataSize = imageDataSize(header);
    const uint64_t imageSize = uint64_t(img.stride()) * uint64_t(header.height);
    const uint64_t room = header.interlace == 1 ? dataSize : std::max(dataSize, imageSize);
    Borrowed inflated(options.buffers, options.buffers != nullptr && room <= SIZE_MAX
                                           ? options.buffers->take(size_t(room))
                                           : ByteBuffer());
    uint64_t keptAhead = 0;
    if (inflateWhole(stream, firstLength, dataSize, room, inflated.get(), keptAhead)) {
      trace.tookWholeStream = true;
      // Rows are whole for the row hook where little else stands beside
      // them: not where IDAT chunks after the stream are held read ahead.
      const bool whole = keptAhead <= kReadAheadBeside;
      return decodeInflated(inflated, dataSize, header, format, converter, info, img, options,
                            whole);
    }
  }

  // The rows grow into the storage a former image left, as far as it
  // reaches; what the header declares is not taken on trust.
  if (options.buffers != nullptr) img.reuseStorage(options.buffers->take(0));
  IdatStream z(stream, firstLength);
  if (Error err = z.start()) return err;
  RowDecoder<IdatStream> rows(z, format, converter, info);
  if (header.interlace == 1) return decodeInterlaced(rows, z, header, img);

  auto rowAt = [&](uint32_t y) -> uint8_t* {
    if (!img.ensureRows(int32_t(y) + 1, false)) return nullptr;
    return img.row(int32_t(y));
  };
  const uint32_t width = uint32_t(header.width), height = uint32_t(header.height);
  Error err = options.atRow ? rows.decode(width, height, true, rowAt,
                                          [&](uint32_t y, const uint8_t* row) {
                                            options.atRow(format.kind, header.width, header.height,
                                                          int32_t(y), row, false);
                                          })
                            : rows.decode(width, height, true, rowAt);
  if (err) return err;
  return z.finish();
}

}  // namespace quillmere::pngdec
