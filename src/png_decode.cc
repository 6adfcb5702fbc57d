// The PNG decoder's chunk loop: the signature, the decode stages, IHDR, PLTE,
// tRNS and IEND, and the chunks that are skipped. The image data are decoded
// in png_rows.cc.
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "pixel_read.h"
#include "png_decode_internal.h"
#include "quillmere/png.h"

namespace quillmere {
namespace pngdec {

Error unsupportedError(std::string_view reason) {
  return Error::plain(std::string(kUnsupportedFeature) + std::string(reason));
}

Error outOfMemory() {
  return Error::outOfMemory(std::string(kUnsupportedFeature) +
                            std::string(reason::kTooLargeForMemory));
}

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t crcOf(uint32_t crc, const uint8_t* data, size_t n) {
  return libdeflate_crc32(crc, data, n);
}

size_t ReadAhead::take(uint8_t* buf, size_t n) {
  size_t count = 0;
  while (count < n && !empty()) {
    if (frame_ < frames_.size() && frames_[frame_].at == pos_) {
      const Frame& f = frames_[frame_];
      const size_t k = std::min<size_t>(n - count, f.length - framePos_);
      std::memcpy(buf + count, f.bytes + framePos_, k);
      count += k;
      framePos_ += k;
      if (framePos_ == f.length) {
        ++frame_;
        framePos_ = 0;
      }
      continue;
    }
    const uint64_t until = frame_ < frames_.size() ? frames_[frame_].at : data_.size();
    const size_t k = size_t(std::min<uint64_t>(n - count, until - pos_));
    std::memcpy(buf + count, data_.data() + pos_, k);
    count += k;
    pos_ += k;
  }
  return count;
}

Got ChunkStream::read(uint8_t* buf, size_t n, size_t& count) {
  count = 0;
  if (!readAhead_.empty()) {
    count = readAhead_.take(buf, n);
    if (readAhead_.empty()) readAhead_ = ReadAhead();  // lets its memory go
  }
  while (count < n) {
    if (failed_) return Got::Failed;
    if (ended_) return Got::Eof;
    Result<size_t> got = in_.read(buf + count, n - count);
    if (!got) {
      failure_ = got.error();
      failed_ = true;
      return Got::Failed;
    }
    if (got.value() == 0) {
      ended_ = true;
      return Got::Eof;
    }
    count += got.value();
  }
  return Got::All;
}

Error ChunkStream::takeFailure() { return std::exchange(failure_, Error()); }

void ChunkStream::beginChunk(const uint8_t* type) { crc_ = crcOf(0, type, 4); }

void ChunkStream::addToCrc(const uint8_t* data, size_t n) { crc_ = crcOf(crc_, data, n); }

Got ChunkStream::readCrc(bool& matches) {
  uint8_t stored[4];
  size_t count;
  Got got = read(stored, 4, count);
  matches = got == Got::All && be32(stored) == crc_;
  return got;
}

}  // namespace pngdec

namespace {

using namespace pngdec;

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Skipped chunks are read and discarded in pieces of this size.
constexpr size_t kSkipPiece = 4096;

// Where the decoder stands in the chunk sequence.
enum class Stage : uint8_t { Start, SeenIHDR, SeenPLTE, SeenTRNS, SeenIDAT, SeenIEND };

bool isType(const uint8_t* type, const char (&name)[5]) { return std::memcmp(type, name, 4) == 0; }

// The fifteen bit depth and colour type combinations of the PNG standard.
bool isAcceptedCombination(uint8_t depth, uint8_t colorType) {
  switch (colorType) {
    case kColorGray:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case kColorIndexed:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case kColorTruecolor:
    case kColorGrayAlpha:
    case kColorTruecolorAlpha:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

class Decoder {
 public:
  Decoder(ByteReader& in, const DecodeOptions& options) : stream_(in), options_(options) {
    // Slots past the PLTE entries read as opaque black, whether tRNS or the
    // pixel data reach them.
    palette_.fill({0, 0, 0, 255});
  }

  Result<Image> run();
  // The chunks up to and including IHDR, by the same rules as run().
  Result<PNGHeader> runToHeader();
  const DecodeTrace& trace() const { return trace_; }
  // What a failed run had of the image's storage.
  ByteBuffer releaseImageStorage() { return img_.releaseStorage(); }

 private:
  Error readSignature();
  Error parseChunk();
  Error parseIHDR(uint32_t length);
  Error parsePLTE(uint32_t length);
  Error parseTRNS(uint32_t length);
  Error parseIDAT(uint32_t length);
  Error parseIEND(uint32_t length);
  Error skipChunk(uint32_t length);

  // Reads bytes outside the image data; an early end is "unexpected EOF".
  Error readExact(uint8_t* buf, size_t n);
  // readExact, adding the bytes to the running CRC.
  Error readData(uint8_t* buf, size_t n);
  Error verifyCrc();

  bool isIndexed() const { return header_.colorType == kColorIndexed; }

  ChunkStream stream_;
  const DecodeOptions& options_;
  Stage stage_ = Stage::Start;
  PNGHeader header_;
  ColorInfo info_;
  // Indexed images: straight R, G, B, A of every slot.
  std::array<std::array<uint8_t, 4>, 256> palette_;
  Image img_;
  DecodeTrace trace_;
};

Error Decoder::readSignature() {
  uint8_t signature[8];
  if (Error err = readExact(signature, sizeof signature)) return err;
  if (std::memcmp(signature, kSignature, sizeof signature) != 0) {
    return formatError(reason::kNotPNG);
  }
  return {};
}

Result<PNGHeader> Decoder::runToHeader() {
  if (Error err = readSignature()) return err;
  while (stage_ == Stage::Start) {
    if (Error err = parseChunk()) return err;
  }
  return header_;
}

Result<Image> Decoder::run() {
  if (Result<PNGHeader> header = runToHeader(); !header) return header.error();
  // Nothing is allocated for the image before its first IDAT chunk.
  if (options_.atHeader) {
    if (Error err = options_.atHeader(header_)) return err;
  }
  while (stage_ != Stage::SeenIEND) {
    if (Error err = parseChunk()) return err;
  }
  if (isIndexed()) {
    std::vector<Color>& reads = img_.palette();
    std::vector<Rgb>& stored = img_.storedRgb();
    reads.resize(size_t(info_.paletteLen));
    stored.resize(reads.size());
    for (size_t i = 0; i < reads.size(); ++i) {
      const auto& [r, g, b, a] = palette_[i];
      reads[i] = {pixel::straight8(r, a), pixel::straight8(g, a), pixel::straight8(b, a),
                  uint16_t(a * 257)};
      stored[i] = {r, g, b};
    }
  }
  return std::move(img_);
}

Error Decoder::parseChunk() {
  uint8_t head[8];
  if (Error err = readExact(head, sizeof head)) return err;
  uint32_t length = be32(head);
  const uint8_t* type = head + 4;
  stream_.beginChunk(type);

  if (isType(type, "IHDR")) {
    if (stage_ != Stage::Start) return formatError(reason::kChunkOrder);
    stage_ = Stage::SeenIHDR;
    return parseIHDR(length);
  }
  if (isType(type, "PLTE")) {
    if (stage_ != Stage::SeenIHDR) return formatError(reason::kChunkOrder);
    stage_ = Stage::SeenPLTE;
    return parsePLTE(length);
  }
  if (isType(type, "tRNS")) {
    // An indexed image needs its PLTE first; any other image takes tRNS
    // straight after IHDR. Before IHDR the image counts as not indexed.
    Stage wanted = isIndexed() ? Stage::SeenPLTE : Stage::SeenIHDR;
    if (stage_ != wanted) return formatError(reason::kChunkOrder);
    stage_ = Stage::SeenTRNS;
    return parseTRNS(length);
  }
  if (isType(type, "IDAT")) {
    if (stage_ == Stage::Start || (stage_ == Stage::SeenIHDR && isIndexed())) {
      return formatError(reason::kChunkOrder);
    }
    // The first run of IDAT chunks holds the whole compressed stream; an IDAT
    // chunk after it is passed over like any unknown chunk.
    if (stage_ == Stage::SeenIDAT) return skipChunk(length);
    stage_ = Stage::SeenIDAT;
    return parseIDAT(length);
  }
  if (isType(type, "IEND")) {
    if (stage_ != Stage::SeenIDAT) return formatError(reason::kChunkOrder);
    stage_ = Stage::SeenIEND;
    return parseIEND(length);
  }
  // The type bytes are not examined further: even a chunk marked critical is
  // skipped.
  return skipChunk(length);
}

Error Decoder::parseIHDR(uint32_t length) {
  if (length != 13) return formatError(reason::kBadIHDRLength);
  uint8_t d[13];
  if (Error err = readData(d, sizeof d)) return err;
  // The field tests come before the CRC test.
  if (d[10] != 0) return unsupportedError(reason::kCompressionMethod);
  if (d[11] != 0) return unsupportedError(reason::kFilterMethod);
  if (d[12] != 0 && d[12] != 1) return formatError(reason::kInterlaceMethod);
  int32_t width = int32_t(be32(d));
  int32_t height = int32_t(be32(d + 4));
  if (width <= 0 || height <= 0) return formatError(reason::kNonPositiveDimension);
  // Up to 8 bytes a pixel: width x height x 8 must fit in a signed 64-bit
  // integer, so every later size computation in 64 bits is safe.
  if (int64_t(width) * int64_t(height) >= (int64_t{1} << 60)) {
    return unsupportedError(reason::kDimensionOverflow);
  }
  if (!isAcceptedCombination(d[8], d[9])) {
    return unsupportedError(std::string(reason::kBitDepth) + std::to_string(d[8]) +
                            std::string(reason::kColorType) + std::to_string(d[9]));
  }
  header_ = {width, height, d[8], d[9], d[12]};
  return verifyCrc();
}

Error Decoder::parsePLTE(uint32_t length) {
  uint32_t entries = length / 3;
  if (length % 3 != 0 || entries == 0 || entries > 256 ||
      entries > (uint32_t{1} << header_.bitDepth)) {
    return formatError(reason::kBadPLTELength);
  }
  uint8_t d[3 * 256];
  if (Error err = readData(d, length)) return err;
  switch (header_.colorType) {
    case kColorIndexed:
      for (uint32_t i = 0; i < entries; ++i) {
        palette_[i] = {d[3 * i], d[3 * i + 1], d[3 * i + 2], 255};
      }
      info_.paletteLen = int(entries);
      break;
    case kColorTruecolor:
    case kColorTruecolorAlpha:
      // A suggested palette for a truecolour image: of no use here.
      break;
    default:
      return formatError(reason::kPLTEColorType);
  }
  return verifyCrc();
}

Error Decoder::parseTRNS(uint32_t length) {
  switch (header_.colorType) {
    case kColorGray:
    case kColorTruecolor: {
      uint32_t wanted = header_.colorType == kColorGray ? 2 : 6;
      if (length != wanted) return formatError(reason::kBadTRNSLength);
      if (Error err = readData(info_.key.data(), length)) return err;
      info_.hasKey = true;
      break;
    }
    case kColorIndexed: {
      if (length > 256) return formatError(reason::kBadTRNSLength);
      uint8_t alpha[256];
      if (Error err = readData(alpha, length)) return err;
      // A tRNS longer than PLTE widens the palette with black entries.
      if (int(length) > info_.paletteLen) info_.paletteLen = int(length);
      for (uint32_t i = 0; i < length; ++i) palette_[i][3] = alpha[i];
      break;
    }
    default:
      return formatError(reason::kTRNSColorType);
  }
  return verifyCrc();
}

Error Decoder::parseIDAT(uint32_t length) {
  if (Error err = decodeImageData(stream_, length, header_, info_, img_, options_, trace_)) {
    return err;
  }
  return verifyCrc();
}

Error Decoder::parseIEND(uint32_t length) {
  if (length != 0) return formatError(reason::kBadIENDLength);
  return verifyCrc();
}

Error Decoder::skipChunk(uint32_t length) {
  if (length > 0x7FFFFFFFu) {
    return formatError(std::string(reason::kBadChunkLength) + std::to_string(length));
  }
  uint8_t piece[kSkipPiece];
  while (length > 0) {
    uint32_t n = length < kSkipPiece ? length : uint32_t(kSkipPiece);
    if (Error err = readData(piece, n)) return err;
    length -= n;
  }
  return verifyCrc();
}

Error Decoder::readExact(uint8_t* buf, size_t n) {
  size_t count;
  switch (stream_.read(buf, n, count)) {
    case Got::All:
      return {};
    case Got::Eof:
      return plainError(kUnexpectedEOF);
    case Got::Failed:
      break;
  }
  return stream_.takeFailure();
}

Error Decoder::readData(uint8_t* buf, size_t n) {
  if (Error err = readExact(buf, n)) return err;
  stream_.addToCrc(buf, n);
  return {};
}

Error Decoder::verifyCrc() {
  bool matches = false;
  switch (stream_.readCrc(matches)) {
    case Got::All:
      return matches ? Error() : formatError(reason::kInvalidChecksum);
    case Got::Eof:
      return plainError(kUnexpectedEOF);
    case Got::Failed:
      break;
  }
  return stream_.takeFailure();
}

}  // namespace

// A standard container that cannot grow throws; that is an error of the
// image like any other.
Result<Image> DecodePNG(ByteReader& in, const HeaderHook& atHeader) {
  try {
    DecodeOptions options;
    options.atHeader = atHeader;
    return Decoder(in, options).run();
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

Result<Image> DecodePNG(ByteReader& in) { return DecodePNG(in, {}); }

Result<PNGHeader> ReadPNGHeader(ByteReader& in) {
  try {
    const DecodeOptions options;
    return Decoder(in, options).runToHeader();
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

namespace pngdec {

Result<Image> decodePNG(ByteReader& in, const DecodeOptions& options, DecodeTrace* trace) {
  try {
    Decoder decoder(in, options);
    Result<Image> img = decoder.run();
    if (trace != nullptr) *trace = decoder.trace();
    if (!img && options.buffers != nullptr) options.buffers->give(decoder.releaseImageStorage());
    return img;
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

}  // namespace pngdec

}  // namespace quillmere
