// The walk over deflate data by zlib's rules: it refuses what only libdeflate
// inflates, takes what zlib takes, and says where the final block ends.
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

TEST(ZlibDeflateRulesTest, RefusesWhatOnlyLibdeflateTakes) {
  for (const Lenient& c : lenientStreams()) {
    SCOPED_TRACE(c.what);
    size_t end = 0;
    // libdeflate takes it, to the very byte.
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    Bytes out(c.row.size());
    size_t taken = 0, produced = 0;
    EXPECT_EQ(libdeflate_deflate_decompress_ex(d, c.deflated.data(), c.deflated.size(), out.data(),
                                               out.size(), &taken, &produced),
              LIBDEFLATE_SUCCESS);
    libdeflate_free_decompressor(d);
    EXPECT_EQ(out, c.row);
    EXPECT_EQ(taken, c.deflated.size());
    EXPECT_FALSE(pngdec::zlibTakesDeflate(c.deflated.data(), c.deflated.size(), end));
    if (!c.twin.empty()) {
      ASSERT_TRUE(pngdec::zlibTakesDeflate(c.twin.data(), c.twin.size(), end));
      EXPECT_EQ(end, c.twin.size());
    }
  }
}

TEST(ZlibDeflateRulesTest, TakesWhatZlibTakesAndSaysWhereItEnds) {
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
      // Bytes after the final block are no part of it.
      const Bytes followed = concat({deflated, Bytes(9, 0xFF)});
      size_t end = 0;
      ASSERT_TRUE(pngdec::zlibTakesDeflate(followed.data(), followed.size(), end));
      EXPECT_EQ(end, deflated.size());
      // Cut short, it does not end.
      for (size_t n : {size_t{0}, deflated.size() / 2, deflated.size() - 1}) {
        EXPECT_FALSE(pngdec::zlibTakesDeflate(deflated.data(), n, end)) << "cut at " << n;
      }
    }
  }
}

}  // namespace
}  // namespace quillmere
