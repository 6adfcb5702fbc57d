#include "quillmere/image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "large_block.h"
#include "pixel_read.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmere {

size_t bytesPerPixel(ImageKind kind) {
  switch (kind) {
    case ImageKind::Gray8:
    case ImageKind::Paletted:
      return 1;
    case ImageKind::Gray16:
      return 2;
    case ImageKind::RGBA8:
    case ImageKind::NRGBA8:
      return 4;
    case ImageKind::RGBA16:
    case ImageKind::NRGBA16:
      return 8;
  }
  return 1;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      large_(std::exchange(other.large_, false)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    large_ = std::exchange(other.large_, false);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() { release(); }

void ByteBuffer::release() {
  if (large_) {
    largeblock::release(data_, capacity_);
  } else {
    std::free(data_);
  }
}

bool ByteBuffer::resize(size_t n, bool zero) {
  if (n > capacity_) {
    size_t capacity = n;
    void* grown = nullptr;
    if (large_) {
      grown = largeblock::grow(data_, capacity_, n, capacity);
      if (grown == nullptr) return false;
    } else if (n >= largeblock::minSize() &&
               (grown = largeblock::allocate(n, capacity)) != nullptr) {
      // Off the C heap from here on; the block's one copy.
      if (size_ > 0) std::memcpy(grown, data_, size_);
      std::free(data_);
      large_ = true;
    } else {
      grown = std::realloc(data_, n);
      if (grown == nullptr) return false;
    }
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = capacity;
  }
  if (zero && n > size_) std::memset(data_ + size_, 0, n - size_);
  size_ = n;
  return true;
}

Image::Image(ImageKind kind, int32_t width, int32_t height)
    : kind_(kind),
      width_(width),
      height_(height),
      stride_(size_t(width > 0 ? width : 0) * bytesPerPixel(kind)) {}

Image::Image(ImageKind kind, int32_t width, int32_t height, ByteBuffer pix)
    : Image(kind, width, height) {
  pix_ = std::move(pix);
  rowsAllocated_ = height_;
}

void Image::reuseStorage(ByteBuffer spare) {
  if (rowsAllocated_ > 0) return;
  pix_ = std::move(spare);
  (void)pix_.resize(0);  // a shrink, which cannot fail
}

ByteBuffer Image::releaseStorage() {
  rowsAllocated_ = 0;
  return std::move(pix_);
}

bool Image::ensureRows(int32_t rows, bool zero) {
  if (rows <= rowsAllocated_) return true;
  rows = std::min(rows, height_);
  // Double the rows held, but start with at least 1 MiB worth, so that a
  // large image costs few reallocations and a lying header costs little.
  int64_t floorRows =
      stride_ == 0 ? height_ : std::max<int64_t>(1, (int64_t{1} << 20) / int64_t(stride_));
  int64_t target = std::max<int64_t>({rows, int64_t(rowsAllocated_) * 2, floorRows});
  target = std::min<int64_t>(target, height_);
  if (!pix_.resize(stride_ * size_t(target), zero)) {
    // Retry with just what was asked for before giving up.
    if (target == rows || !pix_.resize(stride_ * size_t(rows), zero)) return false;
    target = rows;
  }
  rowsAllocated_ = int32_t(target);
  return true;
}

namespace {

// One loop per kind, so that the kind is chosen once a row and not per pixel.
template <ImageKind K>
void readRowAs(const uint8_t* p, int32_t width, const std::vector<Color>& palette, Color* out) {
  constexpr size_t kStep = K == ImageKind::Gray8 || K == ImageKind::Paletted ? 1
                           : K == ImageKind::Gray16                          ? 2
                           : K == ImageKind::RGBA8 || K == ImageKind::NRGBA8 ? 4
                                                                             : 8;
  for (int32_t x = 0; x < width; ++x, p += kStep) {
    out[x] = pixel::read(K, p, palette);
  }
}

#if defined(__SSE2__)
static_assert(sizeof(Color) == 8, "a pixel read is four packed 16-bit lanes");

// The 8-bit colour kinds, four pixels a step. Pixel reads are little-endian
// 16-bit lanes, as Color is laid out on the machines that have SSE2.

// v x 257 is v in both bytes: each byte interleaved with itself.
void readRgba8(const uint8_t* p, int32_t n, Color* out) {
  int32_t x = 0;
  for (; x + 4 <= n; x += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * size_t(x)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_unpacklo_epi8(v, v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 2), _mm_unpackhi_epi8(v, v));
  }
  readRowAs<ImageKind::RGBA8>(p + 4 * size_t(x), n - x, {}, out + x);
}

// floor(c x 257 x a / 255) in 16-bit lanes: with t = c x a (at most 65025),
// u = floor(t / 255) and r = t - 255u, it is t + 2u + (1 if r >= 128), since
// t x 257 / 255 = 257u + r + 2r / 255 and r < 255. The alpha lanes take
// a x 257.
inline __m128i straight8x2(__m128i samples, __m128i doubled) {
  const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(samples, 0xFF), 0xFF);
  __m128i t = _mm_mullo_epi16(samples, a);
  __m128i u = _mm_srli_epi16(_mm_mulhi_epu16(t, _mm_set1_epi16(short(0x8081))), 7);
  __m128i r = _mm_sub_epi16(t, _mm_sub_epi16(_mm_slli_epi16(u, 8), u));
  __m128i c = _mm_add_epi16(_mm_add_epi16(t, _mm_add_epi16(u, u)), _mm_srli_epi16(r, 7));
  return _mm_or_si128(_mm_and_si128(alphaLanes, doubled), _mm_andnot_si128(alphaLanes, c));
}

void readNrgba8(const uint8_t* p, int32_t n, Color* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi8(-1);
  constexpr int kAlphaBytes = 0x8888;
  int32_t x = 0;
  for (; x + 4 <= n; x += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * size_t(x)));
    // Most pixels of an image with alpha are opaque or fully transparent.
    if ((_mm_movemask_epi8(_mm_cmpeq_epi8(v, ones)) & kAlphaBytes) == kAlphaBytes) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_unpacklo_epi8(v, v));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 2), _mm_unpackhi_epi8(v, v));
      continue;
    }
    if ((_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)) & kAlphaBytes) == kAlphaBytes) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), zero);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 2), zero);
      continue;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                     straight8x2(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi8(v, v)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 2),
                     straight8x2(_mm_unpackhi_epi8(v, zero), _mm_unpackhi_epi8(v, v)));
  }
  readRowAs<ImageKind::NRGBA8>(p + 4 * size_t(x), n - x, {}, out + x);
}
#else
void readRgba8(const uint8_t* p, int32_t n, Color* out) {
  readRowAs<ImageKind::RGBA8>(p, n, {}, out);
}
void readNrgba8(const uint8_t* p, int32_t n, Color* out) {
  readRowAs<ImageKind::NRGBA8>(p, n, {}, out);
}
#endif

}  // namespace

Color Image::at(int32_t x, int32_t y) const {
  return pixel::read(kind_, row(y) + size_t(x) * bytesPerPixel(kind_), palette_);
}

void Image::readPixels(int32_t x, int32_t y, int32_t n, Color* out) const {
  const uint8_t* p = row(y) + size_t(x) * bytesPerPixel(kind_);
  switch (kind_) {
    case ImageKind::Gray8:
      return readRowAs<ImageKind::Gray8>(p, n, palette_, out);
    case ImageKind::Gray16:
      return readRowAs<ImageKind::Gray16>(p, n, palette_, out);
    case ImageKind::RGBA8:
      return readRgba8(p, n, out);
    case ImageKind::NRGBA8:
      return readNrgba8(p, n, out);
    case ImageKind::RGBA16:
      return readRowAs<ImageKind::RGBA16>(p, n, palette_, out);
    case ImageKind::NRGBA16:
      return readRowAs<ImageKind::NRGBA16>(p, n, palette_, out);
    case ImageKind::Paletted:
      return readRowAs<ImageKind::Paletted>(p, n, palette_, out);
  }
}

bool readsAlike(const Image& a, const Image& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  std::vector<Color> rowA(size_t(a.width())), rowB(size_t(a.width()));
  for (int32_t y = 0; y < a.height(); ++y) {
    a.readRow(y, rowA.data());
    b.readRow(y, rowB.data());
    if (rowA != rowB) return false;
  }
  return true;
}

}  // namespace quillmere
