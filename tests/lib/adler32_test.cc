#include "adler32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace quillmere {
namespace {

uint32_t zlibAdler(uint32_t adler, const std::vector<uint8_t>& bytes, size_t from, size_t n) {
  return uint32_t(::adler32(adler, bytes.data() + from, uInt(n)));
}

// Against zlib's own: every length up to a few blocks, lengths around the
// run after which the sums are reduced, bytes of 255 (the largest sums) and
// random bytes, in one call and split into pieces at odd places.
TEST(Adler32Test, EqualsZlibs) {
  std::mt19937 rng(7);
  std::vector<uint8_t> random(3 * 5552 + 100), ones(1 << 20, 0xFF);
  for (uint8_t& b : random) b = uint8_t(rng());
  struct Case {
    const char* what;
    const std::vector<uint8_t>* bytes;
  } cases[] = {{"random", &random}, {"all 255", &ones}};
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 130; ++n) lengths.push_back(n);
  for (size_t n : {5520, 5536, 5551, 5552, 5553, 5584, 11104, 11105, 16656}) lengths.push_back(n);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t>& bytes = *c.bytes;
    for (size_t n : lengths) {
      for (uint32_t start : {1u, 0xFFF0FFF0u, 0x12345678u}) {
        ASSERT_EQ(adler32Update(start, bytes.data(), n), zlibAdler(start, bytes, 0, n))
            << n << " bytes from " << start;
      }
    }
    const uint32_t whole = zlibAdler(1, bytes, 0, bytes.size());
    EXPECT_EQ(adler32Update(1, bytes.data(), bytes.size()), whole);
    for (size_t piece : {1, 31, 33, 4097, 65536}) {
      uint32_t adler = 1;
      for (size_t at = 0; at < bytes.size(); at += piece) {
        adler = adler32Update(adler, bytes.data() + at, std::min(piece, bytes.size() - at));
      }
      EXPECT_EQ(adler, whole) << "in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace quillmere
