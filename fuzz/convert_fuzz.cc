// Feeds arbitrary bytes to the conversion and, when it succeeds, checks the
// whole promise: the written file decodes again, is reported as already
// paletted, and reads every pixel exactly as the source did.
#include <cstdio>
#include <cstdlib>

#include "quillmere/png.h"
#include "quillmere/vesk.h"

using namespace quillmere;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryReader in({data, size});
  auto converted = ConvertPNGToVeskPNG(in);
  if (!converted) {
    if (converted.error().message().empty()) fail("an error without a message");
    return 0;
  }
  const PalettedImage& img = converted.value();
  if (img.palette.size() < 17 || img.palette.size() > 256) fail("palette size");

  MemoryWriter out;
  if (Error err = EncodePNG(out, img)) fail("writing a converted image");

  MemoryReader again(out.bytes());
  auto second = ConvertPNGToVeskPNG(again);
  if (second || !second.error().is(ErrKind::ErrVeskCompatiblePNG)) {
    fail("written file not reported as already paletted");
  }
  if (second.error().PaletteLen() != int64_t(img.palette.size())) fail("palette length");

  MemoryReader srcAgain({data, size});
  auto source = DecodePNG(srcAgain);
  MemoryReader written(out.bytes());
  auto decoded = DecodePNG(written);
  if (!source || !decoded) fail("decoding again");
  if (decoded->kind() != ImageKind::Paletted) fail("written file not paletted");
  if (decoded->width() != source->width() || decoded->height() != source->height()) {
    fail("bounds differ");
  }
  for (int32_t y = 0; y < source->height(); ++y) {
    for (int32_t x = 0; x < source->width(); ++x) {
      if (!(decoded->at(x, y) == source->at(x, y))) fail("a pixel changed");
    }
  }
  return 0;
}
