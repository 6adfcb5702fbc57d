// Writes the fuzzer's seed corpus: the decoder's cases (decoder_cases.h),
// and the files that the conversion and writer tests build in code, each
// under a name that says what it holds. PngSuite (tests/data/pngsuite) covers
// the plain formats; these add what it lacks: images that convert, the
// chipset sheet, straight and 16-bit reads at the edge of exactness, palettes
// widened by indices and tRNS, key colours, compressed streams split and
// padded every which way, lying headers, the near-valid files of the error
// tables, and the deflate data that only libdeflate takes. The fuzz build
// runs it into its seeds/ folder.
//
//   quillmere_make_fuzz_seeds FOLDER
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "decoder_cases.h"
#include "deflate_cases.h"
#include "png_builder.h"
#include "quillmere/png.h"
#include "sample_images.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace quillmere;
using namespace quillmere::test;

namespace {

// A seed's name made from a case's description: "a wrong IHDR CRC" gives
// "a-wrong-ihdr-crc".
std::string nameOf(const std::string& what) {
  std::string name;
  for (char c : what) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '^') {
      name += char(std::tolower(static_cast<unsigned char>(c)));
    } else if (!name.empty() && name.back() != '-') {
      name += '-';
    }
  }
  while (!name.empty() && name.back() == '-') name.pop_back();
  return name;
}

Bytes unfiltered(const std::vector<uint16_t>& samples, uint32_t w, uint32_t h, unsigned depth,
                 unsigned channels) {
  return packRows(samples, w, h, depth, channels, false);
}

// A file of `channels`-sample pixels given by pixel(x, y) as 16-bit samples.
Bytes imageFile(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType, unsigned channels,
                const std::function<std::vector<uint16_t>(uint32_t, uint32_t)>& pixel,
                const Bytes& before = {}) {
  std::vector<uint16_t> samples;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      std::vector<uint16_t> p = pixel(x, y);
      samples.insert(samples.end(), p.begin(), p.end());
    }
  }
  return makePng(w, h, depth, colorType, unfiltered(samples, w, h, depth, channels), before);
}

// RGBA from a colour number: n distinct opaque colours over w x h pixels.
Bytes colours(uint32_t w, uint32_t h, uint32_t n) {
  Bytes rgba;
  for (uint32_t i = 0; i < w * h; ++i) {
    uint32_t c = i % n;
    rgba.insert(rgba.end(), {uint8_t(c * 37), uint8_t(c >> 3), uint8_t(200 - c % 7), 255});
  }
  return rgba;
}

Bytes encoded(const PalettedImage& img) {
  MemoryWriter out;
  (void)EncodePNG(out, img);
  return out.bytes();
}

struct Seed {
  std::string name;
  Bytes bytes;
};

std::vector<Seed> seeds() {
  std::vector<Seed> out;
  std::set<std::string> names;
  auto add = [&](std::string name, Bytes bytes) {
    if (!names.insert(name).second) {
      std::fprintf(stderr, "two seeds named %s\n", name.c_str());
      std::exit(1);
    }
    out.push_back({std::move(name), std::move(bytes)});
  };

  // The decoder tests' reference file, and their cases.
  add("gray8-2x2", kGood);
  for (auto cases : {chunkLayerCases, imageDataCases, hugeImageCases}) {
    for (DecodeCase& c : cases()) add(c.seed.empty() ? nameOf(c.what) : c.seed, std::move(c.file));
  }

  // Deflate data that libdeflate inflates and zlib refuses, and their twins
  // that both take, as one-row grey images: the walk by zlib's rules.
  for (const Lenient& c : lenientStreams()) {
    const uint32_t width = uint32_t(c.row.size() - 1);
    auto file = [&](const Bytes& deflated) {
      return pngOf(
          {ihdr(width, 1, 8, 0), idat(zlibOf({0x78, 0x01}, deflated, adlerOf(c.row))), iend()});
    };
    add("lenient-" + nameOf(c.what), file(c.deflated));
    if (!c.twin.empty()) add("twin-" + nameOf(c.what), file(c.twin));
  }

  // Every colour type and depth, plain with every filter type and Adam7.
  struct Format {
    uint8_t depth, colorType;
    unsigned channels;
  };
  const Format formats[] = {{1, 0, 1}, {2, 0, 1},  {4, 0, 1},  {8, 0, 1}, {16, 0, 1},
                            {8, 2, 3}, {16, 2, 3}, {1, 3, 1},  {2, 3, 1}, {4, 3, 1},
                            {8, 3, 1}, {8, 4, 2},  {16, 4, 2}, {8, 6, 4}, {16, 6, 4}};
  std::mt19937 rng(11);
  for (const Format& f : formats) {
    const uint32_t w = 13, h = 11;
    std::vector<uint16_t> samples(size_t(w) * h * f.channels);
    for (uint16_t& s : samples) s = uint16_t(rng() & ((1u << f.depth) - 1));
    Bytes plte;
    for (unsigned i = 0; i < (1u << std::min<unsigned>(f.depth, 8)); ++i) {
      plte.insert(plte.end(), {uint8_t(i), uint8_t(255 - i), 7});
    }
    Bytes before = f.colorType == 3 ? chunk("PLTE", plte) : Bytes{};
    // Appended piece by piece: g++ 12 at -O3 warns, wrongly, about "d" + ....
    std::string name = "d";
    name += std::to_string(f.depth) + "-c" + std::to_string(f.colorType);
    for (bool interlace : {false, true}) {
      Bytes raw = packRows(samples, w, h, f.depth, f.channels, interlace,
                           [](uint32_t y) { return uint8_t(y % 5); });
      add(name + (interlace ? "-adam7" : "-filters"),
          makePng(w, h, f.depth, f.colorType, raw, before, interlace));
    }
  }

  // Palettes widened by the indices and by tRNS.
  {
    Bytes plte16;
    for (int i = 0; i < 16; ++i) plte16.insert(plte16.end(), {uint8_t(i), 100, 200});
    std::vector<uint16_t> idx(15, 0);
    idx[6] = 40;
    add("indexed-index-past-plte",
        makePng(5, 3, 8, 3, unfiltered(idx, 5, 3, 8, 1), chunk("PLTE", plte16)));
    add("indexed-index-past-plte-adam7",
        makePng(5, 3, 8, 3, packRows(idx, 5, 3, 8, 1, true), chunk("PLTE", plte16), 1));
    Bytes plte10(plte16.begin(), plte16.begin() + 30);
    add("indexed-trns-past-plte",
        makePng(5, 3, 8, 3, unfiltered(std::vector<uint16_t>(15, 11), 5, 3, 8, 1),
                concat({chunk("PLTE", plte10), filledChunk("tRNS", 12, 90)})));
    add("indexed-2bit-index-past-plte",
        makePng(5, 3, 2, 3, unfiltered({0, 1, 2, 3, 3, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1}, 5, 3, 2, 1),
                chunk("PLTE", {9, 9, 9})));
  }

  // Key colours from tRNS.
  struct Key {
    const char* name;
    uint8_t depth, colorType;
    Bytes key;
    std::vector<uint16_t> samples;
  } keys[] = {
      {"key-gray1", 1, 0, {0, 1}, {1, 0}},
      {"key-gray2", 2, 0, {0, 1}, {1, 2}},
      {"key-gray2-high-byte", 2, 0, {0xFF, 2}, {1, 2}},
      {"key-gray4-no-level", 4, 0, {0, 0x11}, {1, 2}},
      {"key-gray8-high-byte", 8, 0, {0x01, 0x80}, {0x80, 0x01}},
      {"key-gray16", 16, 0, {0x01, 0x80}, {0x0180, 0x8080}},
      {"key-rgb8-high-byte", 8, 2, {0x01, 0xFF, 0, 0, 0, 0}, {255, 0, 0, 255, 0, 1}},
      {"key-rgb16", 16, 2, {0x01, 0xFF, 0, 0, 0, 0}, {0x01FF, 0, 0, 0x00FF, 0, 0}},
  };
  for (const Key& k : keys) {
    unsigned channels = k.colorType == 2 ? 3 : 1;
    add(k.name, makePng(2, 1, k.depth, k.colorType, unfiltered(k.samples, 2, 1, k.depth, channels),
                        chunk("tRNS", k.key)));
  }

  // A truecolour file with a suggested palette, which decodes.
  add("truecolour-with-plte", pngOf({ihdr(2, 1, 8, 2), filledChunk("PLTE", 9),
                                     idat(zlibCompress(Bytes{0, 1, 2, 3, 4, 5, 6})), iend()}));

  {
    // The compressed stream one byte an IDAT chunk, with empty chunks
    // between (small enough for the fuzzer's -max_len).
    std::vector<uint16_t> samples(24 * 20 * 4);
    for (uint16_t& s : samples) s = uint16_t(rng() & 0xFF);
    Bytes z = zlibCompress(unfiltered(samples, 24, 20, 8, 4));
    Bytes split = pngOf({ihdr(24, 20, 8, 6)});
    for (size_t i = 0; i < z.size(); ++i) {
      Bytes c = idat(Bytes{z[i]});
      split.insert(split.end(), c.begin(), c.end());
      if (i % 7 == 0) split = concat({split, idat({})});
    }
    add("idat-one-byte-each", concat({split, iend()}));
  }

  // The conversion: images that convert and those refused, as files.
  auto rgbaFile = [](uint32_t w, uint32_t h, const std::function<Bytes(uint32_t, uint32_t)>& px,
                     bool alpha = true) {
    Bytes rgba;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        Bytes p = px(x, y);
        rgba.insert(rgba.end(), p.begin(), p.end());
      }
    }
    return makeRgbaPng(w, h, rgba, alpha);
  };
  add("convert-first-occurrence",
      rgbaFile(
          6, 4,
          [](uint32_t x, uint32_t y) {
            return Bytes{uint8_t((x + 2 * y) % 5 * 50), 9, uint8_t(y), 255};
          },
          false));
  add("convert-one-colour", rgbaFile(3, 2, [](uint32_t, uint32_t) {
        return Bytes{10, 20, 30, 255};
      }));
  add("convert-16-colours", makeRgbaPng(16, 2, colours(16, 2, 16), false));
  add("convert-17-colours", makeRgbaPng(17, 2, colours(17, 2, 17), false));
  add("convert-256-colours", makeRgbaPng(16, 16, colours(16, 16, 256), false));
  add("refuse-257-colours", makeRgbaPng(257, 1, colours(257, 1, 257)));
  add("convert-transparent-any-colour", rgbaFile(4, 3, [](uint32_t x, uint32_t) {
        return x == 3 ? Bytes{1, 2, 3, 255} : Bytes{uint8_t(x * 70), 9, 9, 0};
      }));
  add("convert-white-at-alpha-128", rgbaFile(4, 3, [](uint32_t x, uint32_t) {
        return x < 2 ? Bytes{255, 255, 255, 128} : Bytes{0, 0, 0, 255};
      }));
  add("refuse-red-100-at-alpha-128", rgbaFile(4, 3, [](uint32_t x, uint32_t y) {
        return (x == 2 && y == 1) || (x == 1 && y == 2) ? Bytes{100, 0, 0, 128}
                                                        : Bytes{0, 0, 0, 255};
      }));
  add("convert-16bit-v257", imageFile(4, 3, 16, 2, 3, [](uint32_t x, uint32_t) {
        return std::vector<uint16_t>{uint16_t(x * 257), 0xFFFF, 0};
      }));
  add("convert-gray16-v257", imageFile(4, 3, 16, 0, 1, [](uint32_t x, uint32_t y) {
        return std::vector<uint16_t>{uint16_t((x + y) * 257)};
      }));
  add("refuse-16bit-one-sample", imageFile(4, 3, 16, 2, 3, [](uint32_t x, uint32_t y) {
        return std::vector<uint16_t>{0, uint16_t(x == 3 && y == 1 ? 0x0102 : 0), 0};
      }));
  add("convert-16bit-straight-red", imageFile(4, 3, 16, 6, 4, [](uint32_t, uint32_t) {
        return std::vector<uint16_t>{0xFFFF, 0, 0, 128 * 257};
      }));
  add("refuse-16bit-faint", imageFile(3, 2, 16, 6, 4, [](uint32_t x, uint32_t y) {
        return x == 2 && y == 1 ? std::vector<uint16_t>{32768, 32768, 32768, 514}
                                : std::vector<uint16_t>{0xFFFF, 0, 0, 0xFFFF};
      }));
  add("refuse-gray16-high-bytes", imageFile(2, 2, 16, 0, 1, [](uint32_t x, uint32_t y) {
        return std::vector<uint16_t>{uint16_t(x == 1 && y == 1 ? 0x1234 : 0x5634)};
      }));
  add("convert-gray8", imageFile(4, 3, 8, 0, 1, [](uint32_t x, uint32_t) {
        return std::vector<uint16_t>{uint16_t(x * 80)};
      }));
  add("convert-wide-rows",
      rgbaFile(
          2500, 1,
          [](uint32_t x, uint32_t) {
            return Bytes{uint8_t(x / 1000), uint8_t(x == 1024 ? 9 : 0), 0, 255};
          },
          false));
  add("refuse-wide-rows-16bit", imageFile(2500, 2, 16, 2, 3, [](uint32_t x, uint32_t y) {
        if (y == 0 && x == 2100) return std::vector<uint16_t>{0x0102, 0, 0};
        return std::vector<uint16_t>{uint16_t(x / 1000 * 257), 0, 0};
      }));
  add("convert-40-colours-shadow", rgbaFile(24, 16, [](uint32_t x, uint32_t y) {
        uint8_t colour = uint8_t((x / 3 + y / 2 * 8) % 40);
        if (x < 2) return Bytes{0, 0, 0, 0};
        if (y == 15) return Bytes{255, 255, 255, 96};
        return Bytes{uint8_t(colour * 6), uint8_t(255 - colour), 40, 255};
      }));
  {
    // A chipset sheet: entry 0 comes from (296, 135).
    Bytes rgba(480 * 256 * 4);
    for (uint32_t i = 0; i < 480 * 256; ++i) {
      uint32_t x = i % 480, y = i / 480;
      uint8_t c = uint8_t((x / 16 + y / 16) % 3 * 60);
      Bytes p = x / 16 == 296 / 16 && y / 16 == 135 / 16 ? Bytes{255, 0, 255, 255}
                                                         : Bytes{c, uint8_t(c + 1), 2, 255};
      std::copy(p.begin(), p.end(), rgba.begin() + 4 * i);
    }
    add("convert-chipset-sheet", makeRgbaPng(480, 256, rgba, false));
  }
  add("sample-charset", encodeSample(makeCharset(1)));
  add("sample-picture", encodeSample(makePicture(6)));

  // Paletted files, which are already compatible.
  Bytes plte256(3 * 256, 7);
  add("paletted-256", makeIndexedPng(2, 2, plte256, {}, Bytes(4, 3)));
  add("paletted-17-trns",
      makeIndexedPng(2, 2, std::span(plte256).first(51), Bytes{0, 0}, Bytes(4, 3)));
  add("sample-system", makePalettedSystem(7));

  // The writer's own files, at every bit depth it chooses.
  auto palettedImage = [](int32_t w, int32_t h, size_t entries) {
    PalettedImage img{w, h, std::vector<uint8_t>(size_t(w) * size_t(h)),
                      std::vector<PaletteColor>(entries, {0, 0, 0, 0})};
    for (size_t i = 0; i < entries; ++i)
      img.palette[i] = {uint8_t(i * 9), 2, 3, uint8_t(i % 3 ? 255 : 128)};
    for (size_t i = 0; i < img.pix.size(); ++i) img.pix[i] = uint8_t(i * 7 % entries);
    return img;
  };
  for (size_t entries : {1, 2, 4, 16, 17, 256}) {
    std::string name = "written-";
    name += std::to_string(entries) + "-entries";
    add(name, encoded(palettedImage(9, 5, entries)));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path folder = argv[1];
  fs::create_directories(folder);
  const std::vector<Seed> all = seeds();
  for (const Seed& s : all) writeFile(folder / (s.name + ".png"), s.bytes);
  std::printf("%zu seeds in %s\n", all.size(), folder.string().c_str());
  return 0;
}
