// MurmurHash3 x64 128, as Austin Appleby published it, taken in pieces.
#include "digest.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quillmere {

namespace {

constexpr uint64_t kC1 = 0x87c37b91114253d5u;
constexpr uint64_t kC2 = 0x4cf5ad432745937fu;

// Eight bytes as a little-endian number, whatever the machine; compilers
// make one load of it.
inline uint64_t load64(const uint8_t* p) {
  return uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24 |
         uint64_t(p[4]) << 32 | uint64_t(p[5]) << 40 | uint64_t(p[6]) << 48 | uint64_t(p[7]) << 56;
}

inline uint64_t mixK1(uint64_t k) { return std::rotl(k * kC1, 31) * kC2; }
inline uint64_t mixK2(uint64_t k) { return std::rotl(k * kC2, 33) * kC1; }

inline uint64_t finalMix(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdu;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53u;
  k ^= k >> 33;
  return k;
}

// One block of 16 bytes into the state.
inline void mixBlock(uint64_t& h1, uint64_t& h2, const uint8_t* block) {
  h1 ^= mixK1(load64(block));
  h1 = (std::rotl(h1, 27) + h2) * 5 + 0x52dce729;
  h2 ^= mixK2(load64(block + 8));
  h2 = (std::rotl(h2, 31) + h1) * 5 + 0x38495ab5;
}

}  // namespace

void DigestStream::add(const uint8_t* data, size_t n) {
  if (n == 0) return;
  length_ += n;
  if (tailSize_ > 0) {
    const size_t take = std::min(n, sizeof tail_ - tailSize_);
    std::memcpy(tail_ + tailSize_, data, take);
    tailSize_ += take;
    data += take;
    n -= take;
    if (tailSize_ < sizeof tail_) return;
    mixBlock(h1_, h2_, tail_);
    tailSize_ = 0;
  }
  // In locals: members would be stored at every block, as the bytes read
  // might be theirs.
  uint64_t h1 = h1_, h2 = h2_;
  for (; n >= 16; data += 16, n -= 16) mixBlock(h1, h2, data);
  h1_ = h1;
  h2_ = h2;
  std::memcpy(tail_, data, n);
  tailSize_ = n;
}

Digest DigestStream::digest() const {
  uint64_t h1 = h1_, h2 = h2_;
  // The last 1 to 15 bytes, zero-padded: the low eight go into k1, the rest
  // into k2.
  if (tailSize_ > 0) {
    uint8_t padded[16] = {};
    std::memcpy(padded, tail_, tailSize_);
    if (tailSize_ > 8) h2 ^= mixK2(load64(padded + 8));
    h1 ^= mixK1(load64(padded));
  }
  h1 ^= length_;
  h2 ^= length_;
  h1 += h2;
  h2 += h1;
  h1 = finalMix(h1);
  h2 = finalMix(h2);
  h1 += h2;
  h2 += h1;
  return {length_, h1, h2};
}

}  // namespace quillmere
