// Builds PNG bytes in tests: chunks with correct CRCs, zlib streams, and
// whole files from raw scanlines or from RGBA pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace quillmere::test {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

uint32_t crc32Of(std::span<const uint8_t> bytes);
uint32_t readBE32(const uint8_t* p);
void appendBE32(Bytes& out, uint32_t v);

// length, type, data, CRC of type and data
Bytes chunk(std::string_view type, std::span<const uint8_t> data);
Bytes chunk(std::string_view type, std::initializer_list<uint8_t> data);
// The 13 data bytes of an IHDR.
Bytes ihdrData(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType,
               uint8_t interlace = 0, uint8_t compression = 0, uint8_t filter = 0);
// A zlib stream of data (header, deflate at level, Adler-32).
Bytes zlibCompress(std::span<const uint8_t> data, int level = 6);

// Concatenates byte strings: the signature is not added.
Bytes concat(std::initializer_list<std::span<const uint8_t>> parts);

// Pieces of hand-built files.
Bytes be32(uint32_t v);
Bytes prefix(const Bytes& b, size_t n);     // the first n bytes
Bytes suffix(const Bytes& b, size_t from);  // the bytes from offset `from` on
Bytes ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType, uint8_t interlace = 0,
           uint8_t compression = 0);
Bytes idat(std::span<const uint8_t> data);
Bytes iend();
Bytes filledChunk(std::string_view type, size_t n, uint8_t fill = 0);  // n bytes of fill
// The signature, then the chunks.
Bytes pngOf(std::initializer_list<Bytes> chunks);
// A chunk whose stored CRC is wrong.
Bytes withBadCrc(Bytes c);
// Only a chunk's length and type, as if the file ended there.
Bytes chunkHead(uint32_t length, std::string_view type);

// Deflate data without the zlib wrapper, at level 6; with sync, the data end
// with a sync flush and no final block.
Bytes rawDeflate(std::span<const uint8_t> data, bool sync = false);
uint32_t adlerOf(std::span<const uint8_t> data);
// A zlib stream put together from its parts.
Bytes zlibOf(const Bytes& header, const Bytes& deflated, uint32_t adler);

// Samples of w x h pixels, `channels` a pixel, packed into rows of `depth`
// bits a sample (most significant bits first, 16-bit big-endian). Row number
// r of each pass is led by filter byte filter(r) and filtered with it for
// real (no filter: all rows type 0). With interlace, the rows of the seven
// Adam7 passes in order, each pass filtered alone; an empty pass has no rows.
Bytes packRows(const std::vector<uint16_t>& samples, uint32_t w, uint32_t h, unsigned depth,
               unsigned channels, bool interlace,
               const std::function<uint8_t(uint32_t)>& filter = {});

// Rows filtered as common encoders (libpng among them) filter them: each led
// by the filter type whose output has the smallest sum of absolute values,
// read as signed bytes, the lowest type among equals. `pixels` holds whole
// rows of rowBytes bytes, bpp bytes a pixel; the first row is filtered
// against a row of zeros.
Bytes filterAdaptively(std::span<const uint8_t> pixels, size_t rowBytes, size_t bpp);

// The stream in IDAT chunks of `size` bytes, the last one shorter, as libpng
// writes them (8192 bytes a chunk); no chunk for an empty stream.
Bytes idatChunks(std::span<const uint8_t> stream, size_t size = 8192);

// A whole file: signature, IHDR, the chunks in `beforeIdat` (already built,
// e.g. PLTE and tRNS), one IDAT holding zlibCompress(rawScanlines), IEND.
// rawScanlines already holds the filter byte of each row (and the passes in
// order for an interlaced image).
Bytes makePng(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType,
              std::span<const uint8_t> rawScanlines, std::span<const uint8_t> beforeIdat = {},
              uint8_t interlace = 0);

// An 8-bit true-colour file from RGBA pixels (4 bytes each, rows from the
// top), stored as colour type 6, or as type 2 dropping alpha when withAlpha is
// false. Rows are unfiltered.
Bytes makeRgbaPng(uint32_t width, uint32_t height, std::span<const uint8_t> rgba,
                  bool withAlpha = true);

// An 8-bit indexed file with the given RGB palette (3 bytes an entry), the
// optional alpha bytes of tRNS and one index byte per pixel.
Bytes makeIndexedPng(uint32_t width, uint32_t height, std::span<const uint8_t> plte,
                     std::span<const uint8_t> trns, std::span<const uint8_t> indices);

// Sets bytes[offset] = value; with fixCrc, recomputes the CRC of the chunk that
// holds the offset (walking the chunk layout from the signature on).
void patchByte(Bytes& bytes, size_t offset, uint8_t value, bool fixCrc);
// A copy of b patched so.
Bytes patched(Bytes b, size_t offset, uint8_t value, bool fixCrc);

}  // namespace quillmere::test
