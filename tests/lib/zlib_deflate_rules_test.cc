// The walk over deflate data by zlib's rules: it refuses what only libdeflate
// inflates and takes what zlib takes, to the final block's end.
#include "zlib_deflate_rules.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <bit>
#include <random>

#include "deflate_cases.h"
#include "png_builder.h"

namespace quillmere {
namespace {

using test::Bytes;
using test::concat;
using test::Lenient;
using test::lenientStreams;
using test::zlibCompress;

// The bytes libdeflate takes to inflate deflate data to `expected`, to the
// end of the final block; 0 where it refuses them or inflates otherwise.
size_t libdeflateTakes(const Bytes& deflated, const Bytes& expected) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  Bytes out(expected.size());
  size_t taken = 0, produced = 0;
  const libdeflate_result result = libdeflate_deflate_decompress_ex(
      d, deflated.data(), deflated.size(), out.data(), out.size(), &taken, &produced);
  libdeflate_free_decompressor(d);
  return result == LIBDEFLATE_SUCCESS && out == expected ? taken : 0;
}

TEST(ZlibDeflateRulesTest, RefusesWhatOnlyLibdeflateTakes) {
  for (const Lenient& c : lenientStreams()) {
    SCOPED_TRACE(c.what);
    // libdeflate takes it, to the very byte.
    ASSERT_EQ(libdeflateTakes(c.deflated, c.row), c.deflated.size());
    EXPECT_FALSE(pngdec::zlibReadsAlike(c.deflated.data(), c.deflated.size()));
    if (!c.twin.empty()) {
      ASSERT_EQ(libdeflateTakes(c.twin, c.row), c.twin.size());
      EXPECT_TRUE(pngdec::zlibReadsAlike(c.twin.data(), c.twin.size()));
    }
  }
}

TEST(ZlibDeflateRulesTest, TakesWhatZlibTakesToTheFinalBlocksEnd) {
  std::mt19937 rng(17);
  Bytes varied(5000);
  for (uint8_t& b : varied) b = uint8_t(rng() % 7 * 40);
  // Byte values of halving frequency: codes up to 15 bits long.
  Bytes skewed(1 << 17);
  for (uint8_t& b : skewed) b = uint8_t(std::countr_zero(rng() | 1u << 20));
  for (int level : {0, 1, 6, 9}) {
    SCOPED_TRACE(level);
    for (const Bytes& data : {Bytes{}, Bytes{1}, varied, skewed, Bytes(70000, 3)}) {
      const Bytes stream = zlibCompress(data, level);
      const Bytes deflated(stream.begin() + 2, stream.end() - 4);
      ASSERT_EQ(libdeflateTakes(deflated, data), deflated.size());
      EXPECT_TRUE(pngdec::zlibReadsAlike(deflated.data(), deflated.size()));
      // Cut short, the data are read no further than the cut (the
      // sanitizers watch); where not even the first block's header fits,
      // they are not read alike.
      for (size_t n : {size_t{0}, size_t{1}, deflated.size() / 2, deflated.size() - 1}) {
        const bool alike = pngdec::zlibReadsAlike(deflated.data(), n);
        if (n <= 1) {
          EXPECT_FALSE(alike) << "cut at " << n;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillmere
