// Feeds arbitrary bytes to the conversion and checks every outcome against a
// plain model of it, written here from the rules and sharing no code with the
// library's fast paths:
//   - bytes that do not decode give ErrVeskDecode with the decoder's text
//     (memory that runs out, OutOfMemory);
//   - a paletted image gives ErrVeskCompatiblePNG with its palette length;
//   - more than 256 colours give ErrVeskPaletteTooBig with the full count;
//   - a pixel the file cannot hold exactly gives the verification error that
//     names the first such pixel in row order;
//   - a pixel whose premultiplied palette colour the file cannot hold
//     exactly makes the palette of the straight colours the source stores;
//     where that cannot be had either, the verification error that names the
//     first such pixel in row order;
//   - anything else converts: entry 0 the transparent pixels' entry (stored
//     over a colour no other entry has), else the previous key where the
//     image has it opaque, else the rule pixel's colour; then first
//     occurrences, then fillers to 17; every index is the first entry of its
//     colour; the written file has the writer's layout, decodes again, is
//     reported as already paletted with the same palette length and its own
//     key, and reads every pixel exactly as the source did.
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
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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

bool isExact8(Color c) {
  auto exact = [](uint16_t v) { return (v >> 8) == (v & 0xFF); };
  return exact(c.r) && exact(c.g) && exact(c.b) && exact(c.a);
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

// The pixel that tells the transparent colour where no pixel is transparent.
void rulePixel(const Image& src, AssetFolder folder, int32_t* x, int32_t* y) {
  *x = 0, *y = 0;
  if (src.width() == 480 && src.height() == 256) *x = 296, *y = 135;
  if (folder == AssetFolder::System && src.width() == 160 && src.height() == 80) *x = 128;
}

// The R, G, B that a pixel stores: its samples, the high bytes at 16 bits.
Rgb storedRgb(const Image& src, int32_t x, int32_t y) {
  const uint8_t* p = src.row(y) + size_t(x) * bytesPerPixel(src.kind());
  switch (src.kind()) {
    case ImageKind::RGBA8:
    case ImageKind::NRGBA8:
      return {p[0], p[1], p[2]};
    case ImageKind::RGBA16:
    case ImageKind::NRGBA16:
      return {p[0], p[2], p[4]};
    default:
      return {};
  }
}

// The straight colour that a pixel stores, as a file would hold it; false
// where 8 bits cannot. Every transparent pixel is transparent black.
bool straightColour(const Image& src, int32_t x, int32_t y, PaletteColor* out) {
  const Color read = src.at(x, y);
  if (read == Color{}) {
    *out = {};
    return true;
  }
  const uint8_t* p = src.row(y) + size_t(x) * bytesPerPixel(src.kind());
  const bool wide = src.kind() == ImageKind::Gray16 || src.kind() == ImageKind::RGBA16 ||
                    src.kind() == ImageKind::NRGBA16;
  uint8_t c[4] = {0, 0, 0, 255};
  switch (src.kind()) {
    case ImageKind::Gray8:
      c[0] = c[1] = c[2] = p[0];
      break;
    case ImageKind::Gray16:
      c[0] = c[1] = c[2] = p[0];
      break;
    case ImageKind::RGBA8:
    case ImageKind::NRGBA8:
      std::memcpy(c, p, 4);
      break;
    case ImageKind::RGBA16:
    case ImageKind::NRGBA16:
      for (int i = 0; i < 4; ++i) c[i] = p[2 * i];
      break;
    case ImageKind::Paletted:
      return false;
  }
  if (wide) {
    const size_t n = src.kind() == ImageKind::Gray16 ? 1 : 4;
    for (size_t i = 0; i < n; ++i) {
      if (p[2 * i] != p[2 * i + 1]) return false;
    }
  }
  // A premultiplied source stores no straight colour but an opaque one.
  const bool premultiplied = src.kind() == ImageKind::RGBA8 || src.kind() == ImageKind::RGBA16;
  if (premultiplied && c[3] != 255) return false;
  const bool straight = c[3] != 255;
  *out = {c[0], c[1], c[2], c[3], straight};
  return true;
}

// The R, G, B the file stores for an entry: a straight one as it is, a
// premultiplied one unpremultiplied as the writer does.
Rgb storedRgbOf(PaletteColor c) {
  if (c.straight || c.a == 255) return {c.r, c.g, c.b};
  if (c.a == 0) return {};
  const uint32_t a = c.a * 257u;
  auto straight = [&](uint32_t v) { return uint8_t((v * 257u * 0xFFFFu / a) >> 8); };
  return {straight(c.r), straight(c.g), straight(c.b)};
}

// Puts entry 0 in front of colours, the first occurrences.
void putEntryZeroFirst(std::vector<PaletteColor>& colours, bool anyTransparent,
                       Rgb firstTransparent, const std::optional<Rgb>& previousKey,
                       PaletteColor ruleColour) {
  auto front = [&](PaletteColor was, PaletteColor entry) {
    auto it = std::find(colours.begin(), colours.end(), was);
    require(it != colours.end(), "entry 0 among the colours");
    colours.erase(it);
    colours.insert(colours.begin(), entry);
  };
  if (anyTransparent) {
    std::vector<uint32_t> taken;
    for (const PaletteColor& c : colours) {
      if (c == PaletteColor{}) continue;
      const Rgb stored = storedRgbOf(c);
      taken.push_back(uint32_t(stored.r) << 16 | uint32_t(stored.g) << 8 | stored.b);
    }
    auto free = [&](uint32_t v) { return std::find(taken.begin(), taken.end(), v) == taken.end(); };
    std::vector<uint32_t> tries = {
        uint32_t(firstTransparent.r) << 16 | uint32_t(firstTransparent.g) << 8 | firstTransparent.b,
        0xFF00FF,
        0x00FFFF,
        0xFFFF00,
        0xFF0000,
        0x00FF00,
        0x0000FF};
    for (uint32_t v = 0; v < 300; ++v) tries.push_back(v);
    for (uint32_t v : tries) {
      if (!free(v)) continue;
      const uint8_t r = uint8_t(v >> 16), g = uint8_t(v >> 8), b = uint8_t(v);
      front(PaletteColor{}, PaletteColor{r, g, b, 0, (r | g | b) != 0});
      return;
    }
    fail("no free key");
  }
  if (previousKey) {
    const PaletteColor opaque{previousKey->r, previousKey->g, previousKey->b, 255};
    if (std::find(colours.begin(), colours.end(), opaque) != colours.end()) {
      front(opaque, opaque);
      return;
    }
  }
  front(ruleColour, ruleColour);
}

// A conversion that succeeded: palette, indices, the written file.
void checkConverted(const Image& src, const PalettedImage& img,
                    const std::vector<PaletteColor>& palette,
                    const std::function<PaletteColor(int32_t, int32_t)>& entryAt,
                    const ConvertOptions& options, const std::optional<Rgb>& ownKey) {
  std::vector<PaletteColor> want = palette;
  while (want.size() < 17) want.push_back({0, 0, 0, 0});
  require(img.palette == want, "palette order");
  require(img.width == src.width() && img.height == src.height() &&
              img.pix.size() == size_t(img.width) * size_t(img.height),
          "converted bounds");
  for (int32_t y = 0; y < src.height(); ++y) {
    for (int32_t x = 0; x < src.width(); ++x) {
      const size_t index =
          size_t(std::find(want.begin(), want.end(), entryAt(x, y)) - want.begin());
      require(img.pix[size_t(y) * size_t(img.width) + size_t(x)] == index, "index of a pixel",
              std::to_string(x) + "x" + std::to_string(y));
    }
  }
  // Its own key: entry 0's stored colour where the rule pixel has another
  // index.
  int32_t rx, ry;
  rulePixel(src, options.folder, &rx, &ry);
  std::optional<Rgb> wantKey;
  if (img.pix[size_t(ry) * size_t(img.width) + size_t(rx)] != 0) wantKey = storedRgbOf(want[0]);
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
    int32_t rx, ry;
    rulePixel(src, options.folder, &rx, &ry);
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
  bool anyTransparent = false;
  Rgb firstTransparent;
  for (int32_t y = 0; y < src.height(); ++y) {
    for (int32_t x = 0; x < src.width(); ++x) {
      const Color c = src.at(x, y);
      const PaletteColor p = colourOf(c);
      if (c == Color{} && !anyTransparent)
        anyTransparent = true, firstTransparent = storedRgb(src, x, y);
      if (seen.emplace(keyOf(p), palette.size()).second && palette.size() <= 256) {
        palette.push_back(p);
      }
      if (badX < 0 && !(isExact8(c) && fileRead(p) == c)) badX = x, badY = y;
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
  int32_t rx, ry;
  rulePixel(src, options.folder, &rx, &ry);
  if (badX < 0) {
    putEntryZeroFirst(palette, anyTransparent, firstTransparent, options.previousKey,
                      colourOf(src.at(rx, ry)));
    require(converted.ok(), "refused an image the file can hold",
            converted ? std::string() : converted.error().message());
    checkConverted(
        src, converted.value(), palette,
        [&](int32_t x, int32_t y) {
          const Color c = src.at(x, y);
          // The transparent entry reads as transparent black, whatever it
          // stores.
          return anyTransparent && c == Color{} ? palette[0] : colourOf(c);
        },
        options, ownKey);
    return 0;
  }

  // The straight colours the source stores, where they all can be had.
  std::vector<PaletteColor> straight;
  bool holds = true;
  for (int32_t y = 0; y < src.height() && holds; ++y) {
    for (int32_t x = 0; x < src.width() && holds; ++x) {
      PaletteColor c;
      holds = straightColour(src, x, y, &c);
      if (holds && std::find(straight.begin(), straight.end(), c) == straight.end()) {
        straight.push_back(c);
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
    return 0;
  }
  PaletteColor ruleColour;
  straightColour(src, rx, ry, &ruleColour);
  putEntryZeroFirst(straight, anyTransparent, firstTransparent, options.previousKey, ruleColour);
  require(converted.ok(), "refused an image whose straight colours the file can hold",
          converted ? std::string() : converted.error().message());
  checkConverted(
      src, converted.value(), straight,
      [&](int32_t x, int32_t y) {
        PaletteColor c;
        straightColour(src, x, y, &c);
        return anyTransparent && c == PaletteColor{} ? straight[0] : c;
      },
      options, ownKey);
  return 0;
}
