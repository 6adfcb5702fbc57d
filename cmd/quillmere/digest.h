// A 128-bit digest of a stream of bytes, taken as they pass: what the fix
// keeps of the file it read, to tell later whether a name still holds
// exactly those bytes, in memory that does not grow with the file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmere {

// The bytes' count and their 128-bit hash.
struct Digest {
  uint64_t length = 0;
  uint64_t h1 = 0, h2 = 0;
  friend bool operator==(const Digest&, const Digest&) = default;
};

// MurmurHash3's 128-bit variant for 64-bit machines, fed piece by piece:
// some 6 GB/s, so that a file costs about what reading it costs, and two
// streams that differ anywhere differ in their digests but with a chance of
// 2^-128. It is no defence against bytes made to collide; it need not be,
// since whoever can write the file can destroy its contents outright.
class DigestStream {
 public:
  explicit DigestStream(uint32_t seed = 0) : h1_(seed), h2_(seed) {}

  void add(const uint8_t* data, size_t n);
  // The digest of everything added so far; more can be added after.
  Digest digest() const;

 private:
  uint64_t h1_, h2_;
  uint64_t length_ = 0;
  // The bytes after the last whole block of 16.
  uint8_t tail_[16] = {};
  size_t tailSize_ = 0;
};

}  // namespace quillmere
