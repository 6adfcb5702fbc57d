/*
 * Converts and encodes PNG bytes in memory; a failed conversion gives nullopt, a truthy encoder
 * result marks the running test as failed.
 */
#include "converted.h"

#include <gtest/gtest.h>

#include "quillmere/png.h"
#include "quillmere/stream.h"
#include "quillmere/vesk.h"

namespace quillmere::test {

std::optional<Bytes> convertedBytes(const Bytes& png) {
  MemoryReader in(png);
  Result<PalettedImage> img = ConvertPNGToVeskPNG(in);
  if (!img) return std::nullopt;
  MemoryWriter out;
  EXPECT_FALSE(EncodePNG(out, img.value()));
  return out.bytes();
}

}  // namespace quillmere::test
