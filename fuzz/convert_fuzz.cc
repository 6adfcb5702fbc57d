// Feeds arbitrary bytes to the conversion and checks every outcome against a
// plain model of it, written here from the rules and sharing no code with the
// library's fast paths:
//   - bytes that do not decode give ErrVeskDecode with the decoder's text
//     (memory that runs out, ErrOutOfMemory);
//   - a paletted image gives ErrVeskCompatiblePNG with its palette length;
//   - more than 256 colours give ErrVeskPaletteTooBig with the full count;
//   - a pixel that the written file, with the entry the remap gives it, does
//     not read back as it was makes the palette of the straight colours the
//     source stores; where that cannot be had either, the verification error
//     that names the first such pixel in row order;
//   - anything else converts: entry 0 the transparent pixels' entry (stored
//     over a colour no other entry has), else the previous key where the
//     image has it opaque, else the rule pixel's colour; then first
//     occurrences, then fillers to 17; every index is the first entry that
//     reads as the pixel, else the nearest; the written file has the writer's layout, decodes
//     again, is reported as already paletted with the same palette length and its own key, and
//     reads every pixel exactly as the source did.
// What the caller tells (the folder's kind, a previous key) comes from the
// input's size and bytes.
// The decoder must also give the same result however the stream hands out
// its bytes, and on zlib alone as with libdeflate's result taken where it
// may be, and a stream that fails anywhere in what the decoder reads must
// give the stream's own error; and the conversion the same with buffers
// kept from the inputs before. Any broken promise aborts, which libFuzzer
// reports.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "palette_model.h"
#include "png_decode_options.h"
#include "quillmere/buffers.h"
#include "quillmere/png.h"
#include "quillmere/vesk.h"

using namespace quillmere;

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "invariant broken: %s%s%s\n", what, detail.empty() ? "" : ": ",
               detail.c_str());
  std::abort();
}

void require(bool ok, const char* what, const std::string& detail = {}) {
  if (!ok) fail(what, detail);
}

// Hands out the bytes in pieces of 1 to 64 bytes, sizes from a generator
// seeded by the input, as a pipe or a slow disk might.
class ChoppyReader final : public ByteReader {
 public:
  ChoppyReader(const uint8_t* data, size_t size) : data_(data), size_(size) {
    state_ = uint32_t(size) * 2654435761u + 1;
  }
  Result<size_t> read(uint8_t* buf, size_t n) override {
    state_ ^= state_ << 13, state_ ^= state_ >> 17, state_ ^= state_ << 5;
    size_t count = std::min({n, size_ - pos_, size_t(state_ % 64 + 1)});
    std::memcpy(buf, data_ + pos_, count);
    pos_ += count;
    return count;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint32_t state_;
};

// Delivers the bytes before `failAt`, then fails.
class FailingReader final : public ByteReader {
 public:
  FailingReader(const uint8_t* data, size_t failAt) : data_(data), failAt_(failAt) {}
  Result<size_t> read(uint8_t* buf, size_t n) override {
    if (pos_ == failAt_) return Error::plain("the disk failed");
    size_t count = std::min(n, failAt_ - pos_);
    std::memcpy(buf, data_ + pos_, count);
    pos_ += count;
    return count;
  }

 private:
  const uint8_t* data_;
  size_t failAt_;
  size_t pos_ = 0;
};

bool sameImage(const Image& a, const Image& b) {
  if (a.kind() != b.kind() || a.width() != b.width() || a.height() != b.height() ||
      a.palette() != b.palette()) {
    return false;
  }
  for (int32_t y = 0; y < a.height(); ++y) {
    if (std::memcmp(a.row(y), b.row(y), a.stride()) != 0) return false;
  }
  return true;
}

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The palette colour of a read: the low byte of each channel.
PaletteColor colourOf(Color c) { return {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), uint8_t(c.a)}; }
uint32_t keyOf(PaletteColor p) {
  return uint32_t(p.r) | uint32_t(p.g) << 8 | uint32_t(p.b) << 16 | uint32_t(p.a) << 24;
}

// What a decoder reads back from the file for a palette colour: the writer
// stores it with straight alpha (PLTE and tRNS), the decoder premultiplies.
// A straight colour is stored as it is.
Color fileRead(PaletteColor p) {
  const uint32_t r = p.r * 257u, g = p.g * 257u, b = p.b * 257u, a = p.a * 257u;
  uint32_t R, G, B, A;
  if (p.straight) {
    R = p.r, G = p.g, B = p.b, A = p.a;
  } else if (a == 0xFFFF) {
    R = r >> 8, G = g >> 8, B = b >> 8, A = 255;
  } else if (a == 0) {
    R = G = B = A = 0;
  } else {
    auto straight = [&](uint32_t c) { return (c * 0xFFFFu / a) >> 8 & 0xFF; };
    R = straight(r), G = straight(g), B = straight(b), A = a >> 8;
  }
  auto read = [&](uint32_t c) { return uint16_t(c * 257 * A / 255); };
  return {read(R), read(G), read(B), uint16_t(A * 257)};
}

// The writer's layout: signature, IHDR at 8-bit indexed, PLTE of every
// entry, tRNS up to the last entry that is not opaque, IDAT chunks of 32768
// bytes but the last, IEND.
void checkLayout(const std::vector<uint8_t>& file, const PalettedImage& img) {
  static const uint8_t head[16] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                                   0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  static const uint8_t tail[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  require(file.size() > 45 && std::memcmp(file.data(), head, 16) == 0, "written signature");
  require(be32(&file[16]) == uint32_t(img.width) && be32(&file[20]) == uint32_t(img.height) &&
              file[24] == 8 && file[25] == 3 && file[26] == 0 && file[27] == 0 && file[28] == 0,
          "written IHDR");
  require(std::memcmp(&file[file.size() - 12], tail, 12) == 0, "written IEND");
  size_t lastClear = 0;
  bool anyClear = false;
  for (size_t i = 0; i < img.palette.size(); ++i) {
    if (img.palette[i].a != 255) lastClear = i, anyClear = true;
  }
  std::vector<std::string> types;
  std::vector<uint32_t> idats;
  for (size_t pos = 33; pos + 12 <= file.size();) {
    uint32_t len = be32(&file[pos]);
    std::string type(reinterpret_cast<const char*>(&file[pos + 4]), 4);
    if (type == "PLTE") require(len == 3 * img.palette.size(), "PLTE length");
    if (type == "tRNS") require(anyClear && len == lastClear + 1, "tRNS length");
    if (type == "IDAT") idats.push_back(len);
    if (types.empty() || types.back() != type) types.push_back(type);
    pos += 12 + size_t(len);
  }
  std::vector<std::string> want = {"PLTE", "IDAT", "IEND"};
  if (anyClear) want.insert(want.begin() + 1, "tRNS");
  require(types == want, "written chunk sequence");
  for (size_t i = 0; i < idats.size(); ++i) {
    require(idats[i] > 0 && (i + 1 == idats.size() || idats[i] >= 32768), "IDAT split");
  }
}

// The remap's rule: the first entry that reads as the pixel does, else the
// nearest by the sum of the squared channel differences, each divided by 4,
// the lowest index among equals. Worked out once for each distinct read.
class RemapModel {
 public:
  explicit RemapModel(const std::vector<PaletteColor>& palette) : palette_(palette) {}

  size_t indexOf(Color c) {
    const uint64_t read =
        uint64_t(c.r) | uint64_t(c.g) << 16 | uint64_t(c.b) << 32 | uint64_t(c.a) << 48;
    auto [it, isNew] = known_.try_emplace(read, 0);
    if (isNew) it->second = find(c);
    return it->second;
  }

 private:
  size_t find(Color c) const {
    const size_t n = std::min<size_t>(palette_.size(), 256);
    for (size_t i = 0; i < n; ++i) {
      if (palette_[i].read() == c) return i;
    }
    auto term = [](uint16_t a, uint16_t b) {
      const uint64_t d = a > b ? a - b : b - a;
      return d * d / 4;
    };
    uint64_t best = UINT64_MAX;
    size_t bestIndex = 0;
    for (size_t i = 0; i < n; ++i) {
      const Color e = palette_[i].read();
      const uint64_t d = term(c.r, e.r) + term(c.g, e.g) + term(c.b, e.b) + term(c.a, e.a);
      if (d < best) best = d, bestIndex = i;
    }
    return bestIndex;
  }

  const std::vector<PaletteColor>& palette_;
  std::unordered_map<uint64_t, size_t> known_;
};

// With fillers up to 17 entries, as the conversion hands its palette over.
std::vector<PaletteColor> withFillers(std::vector<PaletteColor> palette) {
  while (palette.size() < 17) palette.push_back({0, 0, 0, 0});
  return palette;
}

// A conversion that succeeded: palette, indices, the written file.
void checkConverted(const Image& src, const PalettedImage& img,
                    const std::vector<PaletteColor>& want, RemapModel& remap,
                    const ConvertOptions& options, const std::optional<Rgb>& ownKey) {
  require(img.palette == want, "palette order");
  require(img.width == src.width() && img.height == src.height() &&
              img.pix.size() == size_t(img.width) * size_t(img.height),
          "converted bounds");
  for (int32_t y = 0; y < src.height(); ++y) {
    for (int32_t x = 0; x < src.width(); ++x) {
      require(img.pix[size_t(y) * size_t(img.width) + size_t(x)] == remap.indexOf(src.at(x, y)),
              "index of a pixel", std::to_string(x) + "x" + std::to_string(y));
    }
  }
  // Its own key: entry 0's stored colour where the rule pixel has another
  // index.
  const auto [rx, ry] = model::rulePixel(src, options.folder);
  std::optional<Rgb> wantKey;
  if (img.pix[size_t(ry) * size_t(img.width) + size_t(rx)] != 0) {
    wantKey = model::storedRgbOf(want[0]);
  }
  require(ownKey == wantKey, "own key of the converted image");

  MemoryWriter out;
  if (Error err = EncodePNG(out, img)) fail("writing a converted image", err.message());
  checkLayout(out.bytes(), img);

  MemoryReader again(out.bytes());
  std::optional<Rgb> againKey = Rgb{1, 2, 3};
  auto second = ConvertPNGToVeskPNG(again, options, &againKey);
  require(!second && second.error().is(ErrKind::ErrVeskCompatiblePNG),
          "written file not reported as already paletted");
  require(second.error().PaletteLen() == int64_t(img.palette.size()), "palette length");
  require(againKey == wantKey, "own key of the written file");

  MemoryReader written(out.bytes());
  auto decoded = DecodePNG(written);
  require(decoded.ok() && decoded->kind() == ImageKind::Paletted, "written file not paletted");
  require(decoded->width() == src.width() && decoded->height() == src.height(), "bounds differ");
  for (int32_t y = 0; y < src.height(); ++y) {
    for (int32_t x = 0; x < src.width(); ++x) {
      require(decoded->at(x, y) == src.at(x, y), "a pixel changed",
              std::to_string(x) + "x" + std::to_string(y));
    }
  }
}

// The model is run in full on images up to this many pixels; larger ones,
// which only a bomb of a few KiB makes, are checked for their outcome kind.
constexpr int64_t kModelPixels = int64_t{1} << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryReader srcIn({data, size});
  auto source = DecodePNG(srcIn);
  // What the caller tells: from the input's size, a System folder, and a
  // previous key, the colour of some pixel made opaque.
  ConvertOptions options;
  if (size % 3 == 1) options.folder = AssetFolder::System;
  if (source && size % 5 < 2 && source->width() > 0) {
    const uint64_t at =
        (uint64_t(size) * 2654435761u) % (uint64_t(source->width()) * uint64_t(source->height()));
    const Color c = source->at(int32_t(at % uint64_t(source->width())),
                               int32_t(at / uint64_t(source->width())));
    options.previousKey = Rgb{uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)};
  }
  MemoryReader in({data, size});
  std::optional<Rgb> ownKey;
  auto converted = ConvertPNGToVeskPNG(in, options, &ownKey);

  // Buffers kept from one input to the next, as a pass's worker keeps them
  // from file to file, change no outcome and no byte written. Never
  // destroyed; let go where they grow past a typical image's, as the pass
  // does.
  static ConversionBuffers* const kept = new ConversionBuffers;
  {
    ConvertOptions withKept = options;
    withKept.buffers = kept;
    MemoryReader keptIn({data, size});
    std::optional<Rgb> keptKey;
    auto again = ConvertPNGToVeskPNG(keptIn, withKept, &keptKey);
    require(again.ok() == converted.ok() && keptKey == ownKey, "kept buffers change the outcome");
    if (converted) {
      MemoryWriter alone, withBuffers;
      const Error aloneErr = EncodePNG(alone, converted.value());
      const Error keptErr = EncodePNG(withBuffers, again.value(), kept);
      require(aloneErr.message() == keptErr.message() && alone.bytes() == withBuffers.bytes(),
              "kept buffers change the written file");
      kept->giveIndices(std::move(again->pix));
    } else {
      require(again.error().kind() == converted.error().kind() &&
                  again.error().message() == converted.error().message(),
              "kept buffers change the outcome", again.error().message());
    }
    if (kept->heldBytes() > (uint64_t{16} << 20)) kept->release();
  }

  // zlib alone gives the same outcome: where libdeflate's result is taken,
  // it is what zlib would have given.
  MemoryReader zlibIn({data, size});
  auto zlibOnly = pngdec::decodePNG(zlibIn, {pngdec::Inflater::ZlibOnly});
  require(source.ok() == zlibOnly.ok(), "decoding depends on the inflater",
          source ? zlibOnly.error().message() : source.error().message());
  if (source) {
    require(sameImage(source.value(), zlibOnly.value()), "decoding depends on the inflater");
  } else {
    require(source.error().message() == zlibOnly.error().message(),
            "decoding depends on the inflater",
            source.error().message() + " against " + zlibOnly.error().message());
  }

  // A failure of the stream at any byte the decoder reads comes back
  // unchanged, unless the bytes before it already decided the outcome: the
  // decoder may read ahead into bytes that do not matter (the zlib trailer
  // after rows and stray bytes have already made too much pixel data).
  if (const size_t read = srcIn.position(); read > 0) {
    const size_t failAt = size_t(uint32_t(size) * 2654435761u) % read;
    for (pngdec::Inflater inflater : {pngdec::Inflater::Any, pngdec::Inflater::ZlibOnly}) {
      FailingReader failing(data, failAt);
      auto failed = pngdec::decodePNG(failing, {inflater});
      require(!failed && (failed.error().message() == "the disk failed" ||
                          (!source && failed.error().message() == source.error().message())),
              "a failure of the stream not returned unchanged",
              failed ? std::string("decoded") : failed.error().message());
    }
  }

  // The same result whatever the pieces the stream hands out.
  ChoppyReader choppy(data, size);
  auto chopped = DecodePNG(choppy);
  require(source.ok() == chopped.ok(), "decoding depends on the stream's pieces");
  if (!source) {
    require(chopped.error().message() == source.error().message(),
            "decoding depends on the stream's pieces", source.error().message());
    // Memory that ran out is passed on as it is.
    const ErrKind wanted = source.error().is(ErrKind::ErrOutOfMemory) ? ErrKind::ErrOutOfMemory
                                                                      : ErrKind::ErrVeskDecode;
    require(!converted && converted.error().is(wanted) &&
                converted.error().message() == source.error().message(),
            "decoder error not passed on as ErrVeskDecode or OutOfMemory");
    require(!source.error().message().empty(), "an error without a message");
    return 0;
  }
  require(sameImage(source.value(), chopped.value()), "decoding depends on the stream's pieces");
  const Image& src = source.value();

  if (src.kind() == ImageKind::Paletted) {
    const int64_t n = int64_t(src.palette().size());
    require(n >= 1 && n <= 256, "decoded palette length");
    require(!converted && converted.error().is(ErrKind::ErrVeskCompatiblePNG) &&
                converted.error().PaletteLen() == n,
            "paletted image not reported as compatible");
    const std::string want =
        n == 256 ? "PNG is valid Vesk png with 256 colors."
                 : "PNG is valid Vesk png with less than 256 colors in its palette. It has " +
                       std::to_string(n) + ".";
    require(converted.error().message() == want, "compatible message", converted.error().message());
    const auto [rx, ry] = model::rulePixel(src, options.folder);
    std::optional<Rgb> wantKey;
    if (src.row(ry)[rx] != 0) wantKey = src.storedRgb().at(0);
    require(ownKey == wantKey, "own key of a paletted image");
    return 0;
  }

  if (int64_t(src.width()) * src.height() > kModelPixels) {
    if (converted) {
      require(converted->palette.size() >= 17 && converted->palette.size() <= 256, "palette size");
    } else {
      ErrKind kind = converted.error().kind();
      require(kind == ErrKind::ErrVeskPaletteTooBig || kind == ErrKind::Plain ||
                  kind == ErrKind::ErrOutOfMemory,
              "outcome kind");
    }
    return 0;
  }

  // The model: first occurrences, the count of all colours, the first
  // transparent pixel, and the first pixel that the file cannot hold exactly.
  std::vector<PaletteColor> palette;
  std::unordered_map<uint32_t, size_t> seen;
  int64_t badX = -1, badY = -1;
  std::optional<Rgb> firstTransparent;
  for (int32_t y = 0; y < src.height(); ++y) {
    for (int32_t x = 0; x < src.width(); ++x) {
      const Color c = src.at(x, y);
      const PaletteColor p = colourOf(c);
      if (c == Color{} && !firstTransparent) firstTransparent = model::storedRgb(src, x, y);
      if (seen.emplace(keyOf(p), palette.size()).second && palette.size() <= 256) {
        palette.push_back(p);
      }
    }
  }
  const int64_t count = int64_t(seen.size());
  if (count > 256) {
    require(!converted && converted.error().is(ErrKind::ErrVeskPaletteTooBig) &&
                converted.error().PaletteLen() == count,
            "colour count", std::to_string(count));
    require(converted.error().message() ==
                "Palette size is " + std::to_string(count) + ", which is too big",
            "too-big message");
    return 0;
  }
  const auto [rx, ry] = model::rulePixel(src, options.folder);
  require(model::putEntryZeroFirst(palette, firstTransparent, options.previousKey,
                                   colourOf(src.at(rx, ry))),
          "entry 0 among the colours");
  const std::vector<PaletteColor> want = withFillers(palette);
  // The first pixel that the written file, with the entry the remap gives
  // it, does not read back as it was.
  RemapModel remap(want);
  for (int32_t y = 0; y < src.height() && badX < 0; ++y) {
    for (int32_t x = 0; x < src.width(); ++x) {
      const Color c = src.at(x, y);
      if (!(fileRead(want[remap.indexOf(c)]) == c)) {
        badX = x, badY = y;
        break;
      }
    }
  }
  if (badX < 0) {
    require(converted.ok(), "refused an image the file can hold",
            converted ? std::string() : converted.error().message());
    checkConverted(src, converted.value(), want, remap, options, ownKey);
    return 0;
  }

  // The straight colours the source stores, where they all can be had.
  std::vector<PaletteColor> straight;
  bool holds = true;
  for (int32_t y = 0; y < src.height() && holds; ++y) {
    for (int32_t x = 0; x < src.width() && holds; ++x) {
      const std::optional<PaletteColor> c = model::straightColour(src, x, y);
      holds = c.has_value();
      if (holds && std::find(straight.begin(), straight.end(), *c) == straight.end()) {
        straight.push_back(*c);
        holds = straight.size() <= 256;
      }
    }
  }
  if (!holds) {
    const std::string want =
        "source and destination do not match at pixel: " + std::to_string(badX) + "x" +
        std::to_string(badY);
    require(
        !converted && converted.error().is(ErrKind::Plain) && converted.error().message() == want,
        "verification", converted ? "converted" : converted.error().message() + ", want " + want);
    // What of that pixel 8 bits cannot store: a sample whose two bytes
    // differ, else its partial alpha.
    using Why = UnstorablePixel::Why;
    const int32_t bx = int32_t(badX), by = int32_t(badY);
    const uint8_t* bad = src.row(by) + size_t(bx) * bytesPerPixel(src.kind());
    const bool wide = src.kind() == ImageKind::Gray16 || src.kind() == ImageKind::RGBA16 ||
                      src.kind() == ImageKind::NRGBA16;
    bool deep = false;
    for (size_t i = 0; wide && i < bytesPerPixel(src.kind()); i += 2) {
      deep = deep || bad[i] != bad[i + 1];
    }
    const uint16_t alpha = src.at(bx, by).a;
    const Why why = deep                            ? Why::SixteenBitSample
                    : alpha != 0 && alpha != 0xFFFF ? Why::PartlyTransparent
                                                    : Why::Other;
    const std::optional<UnstorablePixel>& pixel = converted.error().unstorablePixel();
    require(pixel && pixel->x == bx && pixel->y == by && pixel->why == why, "the refusal's pixel",
            want);
    return 0;
  }
  require(model::putEntryZeroFirst(straight, firstTransparent, options.previousKey,
                                   *model::straightColour(src, rx, ry)),
          "entry 0 among the straight colours");
  require(converted.ok(), "refused an image whose straight colours the file can hold",
          converted ? std::string() : converted.error().message());
  const std::vector<PaletteColor> wantStraight = withFillers(straight);
  RemapModel straightRemap(wantStraight);
  checkConverted(src, converted.value(), wantStraight, straightRemap, options, ownKey);
  return 0;
}
