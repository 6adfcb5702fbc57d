// The digest that the fix keeps of what it read: MurmurHash3 x64 128 itself,
// the same whatever the pieces it is fed in, and different for bytes that
// differ anywhere.
#include "digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace quillmere {
namespace {

Digest digestOf(const std::vector<uint8_t>& bytes, uint32_t seed = 0) {
  DigestStream stream(seed);
  stream.add(bytes.data(), bytes.size());
  return stream.digest();
}

// The check that SMHasher publishes for the function: keys 0, 1, ..., i-1
// of every length i below 256, each with seed 256 - i; the hash of their
// 256 hashes (the two halves little-endian, one after the other) begins
// with these 32 bits.
TEST(DigestTest, IsMurmurHash3x64of128Bits) {
  std::vector<uint8_t> hashes;
  for (uint32_t i = 0; i < 256; ++i) {
    std::vector<uint8_t> key;
    for (uint32_t k = 0; k < i; ++k) key.push_back(uint8_t(k));
    const Digest d = digestOf(key, 256 - i);
    for (uint64_t half : {d.h1, d.h2}) {
      for (int b = 0; b < 8; ++b) hashes.push_back(uint8_t(half >> (8 * b)));
    }
  }
  EXPECT_EQ(uint32_t(digestOf(hashes).h1), 0x6384BA69u);
}

std::vector<uint8_t> sampleBytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 131 + (i >> 7));
  return bytes;
}

TEST(DigestTest, TheSameWhateverThePieces) {
  const std::vector<uint8_t> bytes = sampleBytes(1000);
  const Digest whole = digestOf(bytes);
  EXPECT_EQ(whole.length, 1000u);
  for (size_t piece : {size_t{1}, size_t{3}, size_t{15}, size_t{16}, size_t{17}, size_t{333}}) {
    SCOPED_TRACE(piece);
    DigestStream stream;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      stream.add(bytes.data() + at, std::min(piece, bytes.size() - at));
      stream.add(nullptr, 0);
    }
    EXPECT_EQ(stream.digest(), whole);
  }
}

// One bit changed at every place, one byte more or less at the end, and
// zeros of every length: all different.
TEST(DigestTest, TellsChangedBytesApart) {
  const std::vector<uint8_t> bytes = sampleBytes(300);
  std::set<std::pair<uint64_t, uint64_t>> seen{{digestOf(bytes).h1, digestOf(bytes).h2}};
  size_t made = 1;
  auto add = [&](const std::vector<uint8_t>& other) {
    const Digest d = digestOf(other);
    ++made;
    EXPECT_TRUE(seen.insert({d.h1, d.h2}).second) << made;
  };
  for (size_t bit = 0; bit < 8 * bytes.size(); ++bit) {
    std::vector<uint8_t> changed = bytes;
    changed[bit / 8] ^= uint8_t(1u << (bit % 8));
    add(changed);
  }
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  add(longer);
  add(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1));
  for (size_t n = 0; n <= 64; ++n) add(std::vector<uint8_t>(n, 0));
  EXPECT_EQ(seen.size(), made);
}

}  // namespace
}  // namespace quillmere
