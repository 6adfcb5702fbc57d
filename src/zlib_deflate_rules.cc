// The walk over deflate data by zlib's rules (RFC 1951 as zlib's inflate
// reads it). Codes are decoded through a table of their first 10 bits, and
// longer ones bit by bit. Each entry gives a code's kind and the bits it
// takes, the extra bits of a length or distance included, since the walk
// needs no value but where the next code begins.
//
// Distances are not checked against the bytes inflated before them: nothing
// is inflated here, and libdeflate checks them by the same rule as zlib (no
// distance beyond the start of the data; its window holds them all).
#include "zlib_deflate_rules.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace quillmere::pngdec {
namespace {

constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kTableBits = 10;
constexpr size_t kTableSize = size_t{1} << kTableBits;
// The code-length code's codes are at most 7 bits long: a table of as many
// bits costs an eighth as much to fill, once for each dynamic block.
constexpr unsigned kCodeLengthTableBits = 7;

constexpr unsigned kLitLenCodes = 288;  // the fixed code's count
constexpr unsigned kDistCodes = 32;     // the fixed code's count
constexpr unsigned kEndOfBlock = 256;
// Dynamic headers: zlib takes at most 286 literal/length and 30 distance
// codes, the meaningful ones.
constexpr unsigned kMaxLitLenCodes = 286;
constexpr unsigned kMaxDistCodes = 30;

// Extra bits of the length codes 257 to 285 and of the distance codes 0 to 29.
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic header gives the code-length code's lengths.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

enum class Kind : uint8_t {
  Literal,
  Length,
  End,      // end of block
  Invalid,  // a code zlib refuses
  Long,     // longer than the table's bits: decode it bit by bit
};

struct Entry {
  uint8_t bits = 0;  // the code's bits and its extra bits
  Kind kind = Kind::Invalid;
};

enum class CodeKind : uint8_t { CodeLengths, LitLen, Dist };

// What a symbol of the code is, with its code of `length` bits.
Entry entryOf(CodeKind code, unsigned symbol, unsigned length) {
  switch (code) {
    case CodeKind::CodeLengths:
      return {uint8_t(length), Kind::Literal};  // the symbol says the rest
    case CodeKind::LitLen:
      if (symbol < kEndOfBlock) return {uint8_t(length), Kind::Literal};
      if (symbol == kEndOfBlock) return {uint8_t(length), Kind::End};
      if (symbol <= 285) return {uint8_t(length + kLengthExtra[symbol - 257]), Kind::Length};
      return {uint8_t(length), Kind::Invalid};  // 286 and 287
    case CodeKind::Dist:
      if (symbol < 30) return {uint8_t(length + kDistExtra[symbol]), Kind::Length};
      return {uint8_t(length), Kind::Invalid};  // 30 and 31
  }
  return {};
}

unsigned reverseBits(unsigned code, unsigned length) {
  unsigned out = 0;
  for (unsigned i = 0; i < length; ++i, code >>= 1) out = out << 1 | (code & 1);
  return out;
}

// A canonical Huffman code as zlib takes it: no code over-subscribed; an
// incomplete one only for literal/length and distance codes, and only of a
// single code of one bit, whose codeword 1 zlib refuses; an empty one only
// for distance codes, and any use of it refused.
class Code {
 public:
  bool build(CodeKind kind, const uint8_t* lengths, unsigned count) {
    kind_ = kind;
    const size_t tableSize = size_t{1}
                             << (kind == CodeKind::CodeLengths ? kCodeLengthTableBits : kTableBits);
    std::array<uint16_t, kMaxCodeBits + 1> counts{};
    for (unsigned s = 0; s < count; ++s) ++counts[lengths[s]];
    counts[0] = 0;
    int left = 1;
    unsigned longest = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      left = (left << 1) - counts[len];
      if (left < 0) return false;  // over-subscribed
      if (counts[len] != 0) longest = len;
    }
    std::fill(table_, table_ + tableSize, Entry{1, Kind::Invalid});
    if (longest == 0) return kind == CodeKind::Dist;  // empty: every use refused
    if (left > 0 && (kind == CodeKind::CodeLengths || longest != 1)) return false;

    // Symbols in canonical order, and where each length's codes begin, for
    // the codes longer than the table's bits.
    std::array<uint16_t, kMaxCodeBits + 2> offsets{};
    for (unsigned len = 1; len <= kMaxCodeBits; ++len)
      offsets[len + 1] = offsets[len] + counts[len];
    firstSorted_ = offsets;
    for (unsigned s = 0; s < count; ++s) {
      if (lengths[s] != 0) sorted_[offsets[lengths[s]]++] = uint16_t(s);
    }
    counts_ = counts;

    unsigned next = 0;
    std::array<unsigned, kMaxCodeBits + 1> firstCode{};
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      next = (next + counts[len - 1]) << 1;
      firstCode[len] = next;
    }
    firstCode_ = firstCode;
    for (unsigned s = 0; s < count; ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      const unsigned code = firstCode[len]++;
      if (kind == CodeKind::CodeLengths) {
        const Entry e = entryOf(kind, s, len);
        for (size_t i = reverseBits(code, len); i < tableSize; i += size_t{1} << len) {
          table_[i] = e;
          symbols_[i] = uint16_t(s);
        }
      } else if (len <= kTableBits) {
        const Entry e = entryOf(kind, s, len);
        for (size_t i = reverseBits(code, len); i < tableSize; i += size_t{1} << len) table_[i] = e;
      } else {
        table_[reverseBits(code >> (len - kTableBits), kTableBits)] = {0, Kind::Long};
      }
    }
    return true;
  }

  const Entry& lookup(uint64_t bits) const { return table_[bits & (kTableSize - 1)]; }
  // The code-length code's entry and symbol.
  static constexpr uint64_t kCodeLengthMask = (uint64_t{1} << kCodeLengthTableBits) - 1;
  const Entry& codeLengthEntry(uint64_t bits) const { return table_[bits & kCodeLengthMask]; }
  unsigned codeLengthAt(uint64_t bits) const { return symbols_[bits & kCodeLengthMask]; }

  // A code longer than the table's bits, from the first bit of `bits`: the
  // length whose range of codes holds its leading bits. Its entry, or
  // Invalid where the bits name no symbol.
  Entry decodeLong(uint64_t bits) const {
    const unsigned leading = reversed15(bits);
    for (unsigned len = kTableBits + 1; len <= kMaxCodeBits; ++len) {
      const unsigned offset = (leading >> (kMaxCodeBits - len)) - firstCode_[len];
      if (offset < counts_[len]) return entryOf(kind_, sorted_[firstSorted_[len] + offset], len);
    }
    return {};
  }

 private:
  // The first 15 bits, the first one taken the most significant, as a
  // codeword reads.
  static unsigned reversed15(uint64_t bits) {
    unsigned v = unsigned(bits) & 0x7FFF;
    v = (v >> 1 & 0x5555) | (v & 0x5555) << 1;
    v = (v >> 2 & 0x3333) | (v & 0x3333) << 2;
    v = (v >> 4 & 0x0F0F) | (v & 0x0F0F) << 4;
    v = (v >> 8 & 0x00FF) | (v & 0x00FF) << 8;
    return v >> 1;
  }

  CodeKind kind_ = CodeKind::LitLen;
  Entry table_[kTableSize];
  uint16_t symbols_[size_t{1} << kCodeLengthTableBits] = {};  // for the code-length code
  std::array<uint16_t, kMaxCodeBits + 1> counts_{};
  std::array<unsigned, kMaxCodeBits + 1> firstCode_{};    // each length's first codeword
  std::array<uint16_t, kMaxCodeBits + 2> firstSorted_{};  // its first symbol in sorted_
  uint16_t sorted_[kLitLenCodes] = {};
};

// Bits from the least significant end of each byte on, as deflate packs
// them. Past the end of the data the buffer fills with zero bytes, counted,
// so that a read of them can be told apart.
class Bits {
 public:
  Bits(const uint8_t* data, size_t size) : start_(data), next_(data), end_(data + size) {}

  // At least 56 bits in the buffer. False once a bit taken lay past the
  // end of the data, which only a refill near the end can tell.
  bool refill() {
    if (end_ - next_ >= 8) {
      uint64_t word;
      std::memcpy(&word, next_, 8);
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
      buf_ |= word << count_;
      next_ += 7 - (count_ >> 3);
      count_ |= 56;
      return true;
    }
    while (count_ <= 56) {
      if (next_ < end_) {
        buf_ |= uint64_t(*next_++) << count_;
      } else {
        ++padding_;
      }
      count_ += 8;
    }
    return !overran();
  }
  uint64_t peek() const { return buf_; }
  unsigned held() const { return count_; }
  uint32_t take(unsigned n) {
    const uint32_t v = uint32_t(buf_ & ((uint64_t{1} << n) - 1));
    drop(n);
    return v;
  }
  void drop(unsigned n) {
    buf_ >>= n;
    count_ -= n;
  }
  // Whether any bit taken so far lay past the end of the data.
  bool overran() const { return padding_ * 8 > count_; }
  // Bytes up to the one that holds the last bit taken.
  size_t bytesTaken() const {
    const size_t bitsTaken = (size_t(next_ - start_) + padding_) * 8 - count_;
    return (bitsTaken + 7) / 8;
  }
  // Skips to the next byte boundary and takes n whole bytes; false when the
  // data end first.
  bool skipBytes(size_t n) {
    drop(count_ & 7);
    const size_t held = (count_ >> 3) - std::min<size_t>(count_ >> 3, padding_);
    if (padding_ > count_ >> 3) return false;
    if (n <= held) {
      for (size_t i = 0; i < n; ++i) drop(8);
      return true;
    }
    n -= held;
    if (size_t(end_ - next_) < n) return false;
    next_ += n;
    buf_ = 0;
    count_ = 0;
    padding_ = 0;
    return true;
  }

 private:
  const uint8_t* start_;
  const uint8_t* next_;
  const uint8_t* end_;
  uint64_t buf_ = 0;
  unsigned count_ = 0;
  size_t padding_ = 0;  // zero bytes put in the buffer past the end
};

// The decode tables of one Huffman block.
struct Tables {
  Code litLen;
  Code dist;
};

const Tables& fixedTables() {
  static const Tables fixed = [] {
    Tables t;
    uint8_t lengths[kLitLenCodes + kDistCodes];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    std::fill(lengths + 288, lengths + 320, 5);
    t.litLen.build(CodeKind::LitLen, lengths, kLitLenCodes);
    t.dist.build(CodeKind::Dist, lengths + kLitLenCodes, kDistCodes);
    return t;
  }();
  return fixed;
}

// Whether a code of these lengths fills its code space exactly: then every
// string of bits names one of its codes, the same one for zlib and for
// libdeflate.
bool isComplete(const uint8_t* lengths, unsigned count) {
  std::array<uint16_t, kMaxCodeBits + 1> counts{};
  for (unsigned s = 0; s < count; ++s) ++counts[lengths[s]];
  int left = 1;
  for (unsigned len = 1; len <= kMaxCodeBits; ++len) left = (left << 1) - counts[len];
  return left == 0;
}

// A dynamic block's header: the code lengths of its two codes.
struct DynamicHeader {
  unsigned litLenCount = 0;
  unsigned distCount = 0;
  uint8_t lengths[kMaxLitLenCodes + kMaxDistCodes] = {};
};

// Reads a dynamic block's header; false where zlib refuses it.
bool readDynamicHeader(Bits& in, DynamicHeader& header) {
  in.refill();
  const unsigned litLenCount = 257 + in.take(5);
  const unsigned distCount = 1 + in.take(5);
  const unsigned lengthsCount = 4 + in.take(4);
  if (litLenCount > kMaxLitLenCodes || distCount > kMaxDistCodes) return false;

  uint8_t codeLengthLengths[19] = {};
  for (unsigned i = 0; i < lengthsCount; ++i) {
    if (i % 16 == 0) in.refill();
    codeLengthLengths[kCodeLengthOrder[i]] = uint8_t(in.take(3));
  }
  Code codeLengths;
  if (!codeLengths.build(CodeKind::CodeLengths, codeLengthLengths, 19)) return false;

  uint8_t* lengths = header.lengths;
  const unsigned total = litLenCount + distCount;
  for (unsigned i = 0; i < total;) {
    in.refill();
    const Entry& e = codeLengths.codeLengthEntry(in.peek());
    if (e.kind == Kind::Invalid) return false;
    const unsigned symbol = codeLengths.codeLengthAt(in.peek());
    in.drop(e.bits);
    if (symbol < 16) {
      lengths[i++] = uint8_t(symbol);
      continue;
    }
    uint8_t value = 0;
    unsigned repeat;
    if (symbol == 16) {
      if (i == 0) return false;  // nothing to repeat
      value = lengths[i - 1];
      repeat = 3 + in.take(2);
    } else if (symbol == 17) {
      repeat = 3 + in.take(3);
    } else {
      repeat = 11 + in.take(7);
    }
    if (repeat > total - i) return false;  // past the last length
    std::fill(lengths + i, lengths + i + repeat, value);
    i += repeat;
  }
  if (in.overran()) return false;
  if (lengths[kEndOfBlock] == 0) return false;  // no end of block
  header.litLenCount = litLenCount;
  header.distCount = distCount;
  return true;
}

// Walks the codes of a Huffman block up to its end of block.
bool walkCodes(Bits& bits, const Tables& tables) {
  // A copy the compiler keeps in registers.
  Bits in = bits;
  for (;;) {
    // Enough for a literal/length code with its extra bits and a distance
    // code with its own: 20 + 28 bits. Past the end of the data the zero
    // bits would decode as codes: the walk stops at the refill after the
    // first of them is taken.
    if (in.held() < 48 && !in.refill()) return false;
    Entry e = tables.litLen.lookup(in.peek());
    if (e.kind == Kind::Long) e = tables.litLen.decodeLong(in.peek());
    if (e.kind == Kind::Literal) {
      in.drop(e.bits);
      continue;
    }
    if (e.kind == Kind::Invalid) return false;
    in.drop(e.bits);
    if (e.kind == Kind::End) break;
    Entry d = tables.dist.lookup(in.peek());
    if (d.kind == Kind::Long) d = tables.dist.decodeLong(in.peek());
    if (d.kind == Kind::Invalid) return false;
    in.drop(d.bits);
  }
  bits = in;
  return !bits.overran();
}

}  // namespace

bool zlibReadsAlike(const uint8_t* data, size_t size) {
  Bits in(data, size);
  Tables dynamic;
  DynamicHeader header;
  for (bool last = false; !last;) {
    in.refill();
    last = in.take(1) != 0;
    switch (in.take(2)) {
      case 0: {  // stored
        if (!in.skipBytes(0)) return false;
        in.refill();
        const uint32_t length = in.take(16);
        if (in.take(16) != (~length & 0xFFFF)) return false;
        if (in.overran() || !in.skipBytes(length)) return false;
        break;
      }
      case 1:  // its codes 286, 287, 30 and 31 are zlib's to refuse
        if (!walkCodes(in, fixedTables())) return false;
        break;
      case 2: {
        if (!readDynamicHeader(in, header)) return false;
        // Codes that fill their code space are read alike, code by code, to
        // the final block's end of block, where libdeflate's data ended:
        // nothing of it is left to walk. A block before it is walked to find
        // where the next one begins.
        if (last && isComplete(header.lengths, header.litLenCount) &&
            isComplete(header.lengths + header.litLenCount, header.distCount)) {
          return in.bytesTaken() <= size;
        }
        if (!dynamic.litLen.build(CodeKind::LitLen, header.lengths, header.litLenCount) ||
            !dynamic.dist.build(CodeKind::Dist, header.lengths + header.litLenCount,
                                header.distCount) ||
            !walkCodes(in, dynamic)) {
          return false;
        }
        break;
      }
      default:
        return false;
    }
    if (in.overran()) return false;
  }
  return in.bytesTaken() == size;
}

}  // namespace quillmere::pngdec
