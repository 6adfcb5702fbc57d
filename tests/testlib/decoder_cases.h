// The decoder's cases of damaged and near-valid files, each with what the
// decoder must make of it. The decoder tests check every one, and the fuzzer
// starts from them (quillmere_make_fuzz_seeds writes them as its seeds).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "png_builder.h"

namespace quillmere::test {

// The two kinds of the decoder's own error texts.
inline const std::string kFormat = "png: invalid format: ";
inline const std::string kUnsupported = "png: unsupported feature: ";

// The reference file: a 2x2 8-bit grey image, rows unfiltered.
inline const Bytes kGrayRaw = {0, 10, 20, 0, 30, 40};
inline const Bytes kGrayIhdr = ihdr(2, 2, 8, 0);
inline const Bytes kGrayIdat = idat(zlibCompress(kGrayRaw));
inline const Bytes kGood = pngOf({kGrayIhdr, kGrayIdat, iend()});
// Offsets in kGood: IHDR data at 16 (compression 26, filter 27, interlace
// 28), IHDR CRC at 29, IDAT at 33.
constexpr size_t kIdatAt = 33;

struct DecodeCase {
  std::string what;
  Bytes file;
  // The error's text, or "ok" when the file decodes to the reference image.
  std::string want;
  // The seed's name in the fuzzer's corpus; empty for one made from `what`.
  std::string seed = {};
};

// Signature, header and the other chunks around the pixel data.
std::vector<DecodeCase> chunkLayerCases();
// The zlib stream in the IDAT chunks.
std::vector<DecodeCase> imageDataCases();
// Headers that declare far more pixels than their few bytes of data hold.
std::vector<DecodeCase> hugeImageCases();

}  // namespace quillmere::test
