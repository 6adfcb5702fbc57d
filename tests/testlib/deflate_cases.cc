#include "deflate_cases.h"

#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>

namespace quillmere::test {

namespace {

class BitWriter {
 public:
  // n bits of value, least significant first, as deflate packs numbers.
  BitWriter& bits(uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) put((value >> i) & 1);
    return *this;
  }
  // A Huffman codeword, most significant bit first.
  BitWriter& code(uint32_t codeword, unsigned length) {
    for (unsigned i = length; i-- > 0;) put((codeword >> i) & 1);
    return *this;
  }
  BitWriter& align() {
    while (count_ % 8 != 0) put(0);
    return *this;
  }
  BitWriter& bytes(const Bytes& b) {
    align();
    out_.insert(out_.end(), b.begin(), b.end());
    count_ += 8 * b.size();
    return *this;
  }
  Bytes done() {
    align();
    return out_;
  }

 private:
  void put(uint32_t bit) {
    if (count_ % 8 == 0) out_.push_back(0);
    out_.back() |= uint8_t(bit << (count_ % 8));
    ++count_;
  }
  Bytes out_;
  size_t count_ = 0;
};

// The canonical codewords of a code given by its lengths.
std::vector<uint32_t> codewords(const std::vector<uint8_t>& lengths) {
  uint32_t counts[16] = {}, next[16] = {};
  for (uint8_t l : lengths) ++counts[l];
  counts[0] = 0;
  for (unsigned len = 1, code = 0; len < 16; ++len) {
    code = (code + counts[len - 1]) << 1;
    next[len] = code;
  }
  std::vector<uint32_t> out(lengths.size());
  for (size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] != 0) out[s] = next[lengths[s]]++;
  }
  return out;
}

// A stored block of the bytes.
void storedBlock(BitWriter& w, const Bytes& data, bool last) {
  w.bits(last, 1).bits(0, 2).align();
  w.bits(uint32_t(data.size()), 16).bits(~uint32_t(data.size()) & 0xFFFF, 16).bytes(data);
}

// A dynamic block's header: the counts, a code-length code in which 0, 1, 2
// and 18 take 2 bits each, and the lengths, runs of 11 or more zeros as 18.
// With overrun, the last run of zeros is written 10 longer than the lengths
// reach.
struct Dynamic {
  std::vector<uint8_t> litLen, dist;
  std::vector<uint32_t> litLenCodes, distCodes;
};
Dynamic dynamicHeader(BitWriter& w, bool last, std::vector<uint8_t> litLen,
                      std::vector<uint8_t> dist, bool overrun = false) {
  w.bits(last, 1).bits(2, 2);
  w.bits(uint32_t(litLen.size() - 257), 5).bits(uint32_t(dist.size() - 1), 5).bits(18 - 4, 4);
  // In the order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1 (15 left out).
  const uint8_t order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
  for (uint8_t s : order) w.bits(s == 0 || s == 1 || s == 2 || s == 18 ? 2 : 0, 3);
  auto symbol = [&](unsigned s) { w.code(s == 18 ? 3 : s, 2); };  // 0 1 2 18 -> 00 01 10 11
  std::vector<uint8_t> all = litLen;
  all.insert(all.end(), dist.begin(), dist.end());
  for (size_t i = 0; i < all.size();) {
    size_t run = 0;
    while (i + run < all.size() && all[i + run] == 0 && run < 138) ++run;
    const bool lastRun = i + run == all.size();
    if (run >= 11 || (overrun && lastRun && run > 0)) {
      const size_t written = overrun && lastRun ? run + 10 : run;
      symbol(18);
      w.bits(uint32_t(written - 11), 7);
      i += run;
      continue;
    }
    symbol(all[i]);
    ++i;
  }
  return {litLen, dist, codewords(litLen), codewords(dist)};
}

// A literal/length code in which the given symbols take the given lengths.
std::vector<uint8_t> lengthsOf(size_t count,
                               std::initializer_list<std::pair<unsigned, uint8_t>> l) {
  std::vector<uint8_t> out(count, 0);
  for (auto [s, len] : l) out[s] = len;
  return out;
}

// The fixed code's codeword of a literal/length symbol.
void fixedLitLen(BitWriter& w, unsigned s) {
  if (s < 144) return void(w.code(0x30 + s, 8));
  if (s < 256) return void(w.code(0x190 + s - 144, 9));
  if (s < 280) return void(w.code(s - 256, 7));
  w.code(0xC0 + s - 280, 8);
}

}  // namespace

Bytes grayRow(size_t width, uint32_t seed) {
  Bytes row{0};
  std::mt19937 rng(seed);
  for (size_t i = 0; i < width; ++i) row.push_back(uint8_t(rng()));
  return row;
}

namespace {

// A case of lenientStreams built into a writer, its block final or not; the
// twin is empty where there is none.
struct LenientBlocks {
  const char* what;
  Bytes row;
  std::function<void(BitWriter&, bool last)> lenient, twin;
};

std::vector<LenientBlocks> lenientBlocks() {
  std::vector<LenientBlocks> out;
  // The row 0 65 65 65 65: the literals 0 and 65, then a length of 3 at
  // distance 1.
  const Bytes run = {0, 65, 65, 65, 65};
  // Literal/length codes 0, 65, 256 and 257 (a length of 3) in 2 bits each.
  auto runBlock = [](size_t litLenCount, std::vector<uint8_t> dist, unsigned distBit,
                     bool overrun = false) {
    return [=](BitWriter& w, bool last) {
      Dynamic d = dynamicHeader(
          w, last, lengthsOf(litLenCount, {{0, 2}, {65, 2}, {256, 2}, {257, 2}}), dist, overrun);
      w.code(d.litLenCodes[0], 2).code(d.litLenCodes[65], 2).code(d.litLenCodes[257], 2);
      w.bits(distBit, 1).code(d.litLenCodes[256], 2);
    };
  };
  std::vector<uint8_t> twoDist = {1, 1};
  out.push_back(
      {"287 literal/length codes", run, runBlock(287, twoDist, 0), runBlock(258, twoDist, 0)});
  out.push_back(
      {"288 literal/length codes", run, runBlock(288, twoDist, 0), runBlock(258, twoDist, 0)});
  std::vector<uint8_t> dist31(31, 0), dist32(32, 0);
  dist31[0] = dist31[1] = dist32[0] = dist32[1] = 1;
  out.push_back({"31 distance codes", run, runBlock(258, dist31, 0), runBlock(258, twoDist, 0)});
  out.push_back({"32 distance codes", run, runBlock(258, dist32, 0), runBlock(258, twoDist, 0)});
  std::vector<uint8_t> threeDist = {1, 1, 0};
  out.push_back({"a run of code lengths past their count", run, runBlock(258, threeDist, 0, true),
                 runBlock(258, threeDist, 0)});
  std::vector<uint8_t> oneDist = {1};
  out.push_back({"codeword 1 of a distance code of one code", run, runBlock(258, oneDist, 1),
                 runBlock(258, oneDist, 0)});
  std::vector<uint8_t> noDist = {0};
  out.push_back({"a distance from an empty distance code", run, runBlock(258, noDist, 0), {}});

  // A stored block of the row, then a block holding nothing but its end of
  // block.
  {
    const Bytes row = grayRow(40, 1);
    auto endOnly = [row](unsigned endBit) {
      return [=](BitWriter& w, bool last) {
        storedBlock(w, row, false);
        dynamicHeader(w, last, lengthsOf(257, {{256, 1}}), {0});
        w.bits(endBit, 1);
      };
    };
    out.push_back({"codeword 1 of a literal/length code of one code", row, endOnly(1), endOnly(0)});
  }
  // A fixed block of 40 literals, 96 copies of 258 bytes from 40 back, then
  // 3 bytes copied from 24,577 back: with distance code 30, which zlib
  // refuses, and with code 29, which means the same distance. Compressed
  // well, so that the fast path reads the whole stream ahead.
  {
    Bytes row = grayRow(39, 2);
    auto copyInRow = [&](size_t length, size_t distance) {
      for (size_t i = 0; i < length; ++i) row.push_back(row[row.size() - distance]);
    };
    const Bytes literals = row;
    constexpr int kRepeats = 96;
    for (int i = 0; i < kRepeats; ++i) copyInRow(258, 40);
    copyInRow(3, 24577);
    auto copy = [literals](unsigned distCode) {
      return [=](BitWriter& w, bool last) {
        w.bits(last, 1).bits(1, 2);
        for (uint8_t b : literals) fixedLitLen(w, b);
        for (int i = 0; i < kRepeats; ++i) {
          fixedLitLen(w, 285);             // a length of 258
          w.code(10, 5).bits(40 - 33, 4);  // distance 40
        }
        fixedLitLen(w, 257);
        w.code(distCode, 5).bits(0, 13);
        fixedLitLen(w, 256);
      };
    };
    out.push_back({"distance code 30 in a fixed block", row, copy(30), copy(29)});
  }
  // A stored block, then a fixed block copying 258 bytes from 1 back:
  // with literal/length code 286, which zlib refuses, and with 285, which
  // means that length.
  {
    Bytes row = grayRow(30, 3);
    const Bytes head = row;
    row.insert(row.end(), 258, row.back());
    auto copy = [head](unsigned lengthCode) {
      return [=](BitWriter& w, bool last) {
        storedBlock(w, head, false);
        w.bits(last, 1).bits(1, 2);
        fixedLitLen(w, lengthCode);
        w.code(0, 5);
        fixedLitLen(w, 256);
      };
    };
    out.push_back({"literal/length code 286 in a fixed block", row, copy(286), copy(285)});
  }
  return out;
}

}  // namespace

std::vector<Lenient> lenientStreams() {
  // Beside each case's block, in two more variants, a block whose codes fill
  // their code spaces (literal/length codes 0, 65, 256 and 257 in 2 bits,
  // distance codes 0 and 1 in 1): after it as the final block, which the
  // walk by zlib's rules reads no further than its header, and before it,
  // which the walk reads through to find where the case's block begins.
  const Bytes complete = {0, 65, 65, 65, 65};
  auto completeBlock = [](BitWriter& w, bool last) {
    Dynamic d =
        dynamicHeader(w, last, lengthsOf(258, {{0, 2}, {65, 2}, {256, 2}, {257, 2}}), {1, 1});
    w.code(d.litLenCodes[0], 2).code(d.litLenCodes[65], 2).code(d.litLenCodes[257], 2);
    w.bits(0, 1).code(d.litLenCodes[256], 2);
  };
  enum class Variant { Alone, Followed, Preceded };
  std::vector<Lenient> out;
  for (const LenientBlocks& c : lenientBlocks()) {
    for (Variant v : {Variant::Alone, Variant::Followed, Variant::Preceded}) {
      auto stream = [&](const std::function<void(BitWriter&, bool)>& blocks) {
        if (!blocks) return Bytes();
        BitWriter w;
        if (v == Variant::Preceded) completeBlock(w, false);
        blocks(w, v != Variant::Followed);
        if (v == Variant::Followed) completeBlock(w, true);
        return w.done();
      };
      std::string what = c.what;
      Bytes row = c.row;
      if (v == Variant::Followed) {
        what += ", then a final block of codes that fill their code spaces";
        row.insert(row.end(), complete.begin(), complete.end());
      } else if (v == Variant::Preceded) {
        what += ", after a block of codes that fill their code spaces";
        row.insert(row.begin(), complete.begin(), complete.end());
      }
      out.push_back({std::move(what), std::move(row), stream(c.lenient), stream(c.twin)});
    }
  }
  return out;
}
}  // namespace quillmere::test
