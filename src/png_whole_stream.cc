// The image data's fast path: the IDAT run read ahead, inflated by
// libdeflate, and the checks that make its result the zlib path's.
#include "png_whole_stream.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "png_idat_stream.h"
#include "zlib_deflate_rules.h"

namespace quillmere::pngdec {
namespace {

// Beyond half the image data: room for a small stream's block headers and
// zlib wrapper, and stray bytes to the end of its last byte's kInputBlock.
constexpr uint64_t kStreamSlack = 8192;
// Larger image data are read ahead only to a quarter: pixel art compresses
// far better, and the read-ahead stays small beside the image the budget counts.
constexpr uint64_t kLargeData = uint64_t{8} << 20;
// Deflate's highest ratio: a match of 258 bytes in 2 bits.
constexpr uint64_t kMaxInflateRatio = 1032;
// IDAT data read in pieces: the buffer grows with what arrives, not what is declared.
constexpr uint64_t kReadPiece = 64 * 1024;
// A zlib stream's 2-byte header and 4-byte Adler-32 around the deflate data.
constexpr uint64_t kZlibHeader = 2;
constexpr uint64_t kZlibWrapper = 6;

// One IDAT chunk of the run as it was read.
struct Span {
  uint64_t start = 0;       // its first data byte in the joined data
  uint64_t length = 0;      // its declared data length
  uint64_t got = 0;         // the data bytes that arrived
  uint32_t crc = 0;         // the running CRC of its type and the data that arrived
  bool crcMatches = false;  // its stored CRC arrived and matches
};

// What holding a chunk's records costs, counted against the bound.
constexpr uint64_t kChunkCost = sizeof(Span) + sizeof(ReadAhead::Frame);

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The IDAT run read ahead: the data joined, the framing between them.
class Run {
 public:
  Run(ChunkStream& stream, uint64_t bound) : stream_(stream), bound_(bound) {}

  // Reads IDAT chunks while the stream delivers and the bound allows; the
  // stream stands where it stops, its end or failure left for whoever reads on.
  void read(uint32_t firstLength);

  const uint8_t* data() const { return data_.data(); }
  uint64_t size() const { return used_; }
  // Whether the bound or the memory stopped it inside the run, IDAT data unread.
  bool cut() const { return cut_; }
  const std::vector<Span>& spans() const { return spans_; }

  // Hands back the bytes after chunk i's data, kept what they hold; false,
  // unchanged, if memory runs out.
  bool unreadFrom(size_t i, uint64_t& kept);
  // Hands back every byte read.
  void unreadAll();

 private:
  // Whether `more` data bytes and one more chunk's records fit: all within the
  // bound, the records within a quarter of what the data cost, so that a run
  // of tiny chunks is left to the zlib path rather than held.
  bool within(uint64_t more) const {
    const uint64_t records = kChunkCost * (spans_.size() + 1);
    return used_ + more + records <= bound_ && records <= (used_ + more) / 4 + kStreamSlack;
  }
  // Room for one more chunk's records, made before any of its bytes are
  // read, so that none is lost to a failed allocation.
  bool reserveChunk();

  ChunkStream& stream_;
  const uint64_t bound_;
  ByteBuffer data_;
  uint64_t used_ = 0;
  std::vector<Span> spans_;
  std::vector<ReadAhead::Frame> frames_;  // frames_[i] follows chunk i's data
  bool cut_ = false;
};

void Run::read(uint32_t firstLength) {
  static constexpr uint8_t kIdat[4] = {'I', 'D', 'A', 'T'};
  uint64_t length = firstLength;
  for (;;) {
    // Where it stops, the header of an IDAT chunk stays in the frames.
    if (!within(0) || !reserveChunk()) {
      cut_ = true;
      return;
    }
    Span span{used_, length, 0, crcOf(0, kIdat, 4)};
    while (span.got < span.length) {
      const uint64_t piece = std::min(span.length - span.got, kReadPiece);
      if (!within(piece) || !growTo(data_, used_ + piece, bound_)) {
        spans_.push_back(span);
        cut_ = true;
        return;
      }
      size_t count = 0;
      const Got got = stream_.read(data_.data() + used_, size_t(piece), count);
      span.crc = crcOf(span.crc, data_.data() + used_, count);
      span.got += count;
      used_ += count;
      if (got != Got::All) {
        spans_.push_back(span);
        return;
      }
    }

    // The CRC, then the next chunk's length and type.
    ReadAhead::Frame frame;
    frame.at = used_;
    size_t count = 0;
    Got got = stream_.read(frame.bytes, 4, count);
    frame.length = uint8_t(count);
    span.crcMatches = got == Got::All && be32(frame.bytes) == span.crc;
    spans_.push_back(span);
    if (got == Got::All) {
      got = stream_.read(frame.bytes + 4, 8, count);
      frame.length = uint8_t(frame.length + count);
    }
    frames_.push_back(frame);
    if (got != Got::All || std::memcmp(frame.bytes + 8, kIdat, 4) != 0) return;
    length = be32(frame.bytes + 4);
  }
}

bool Run::reserveChunk() {
  try {
    if (spans_.size() == spans_.capacity()) spans_.reserve(2 * spans_.size() + 16);
    if (frames_.size() == frames_.capacity()) frames_.reserve(2 * frames_.size() + 16);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool Run::unreadFrom(size_t i, uint64_t& kept) {
  const uint64_t from = spans_[i].start + spans_[i].length;
  if (used_ - from > kReadPiece) {
    // Much read past the stream (IDAT chunks after it): handed back in place.
    kept = data_.capacity() + frames_.capacity() * sizeof(ReadAhead::Frame);
    data_.resize(size_t(used_));
    stream_.unread(ReadAhead(std::move(data_), std::move(frames_), from, i));
    return true;
  }
  // A copy of what follows, so that the joined data can go.
  ByteBuffer rest;
  if (!rest.resize(size_t(used_ - from))) return false;
  if (used_ > from) std::memcpy(rest.data(), data_.data() + from, size_t(used_ - from));
  std::vector<ReadAhead::Frame> frames;
  try {
    frames.assign(frames_.begin() + ptrdiff_t(i), frames_.end());
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (ReadAhead::Frame& f : frames) f.at -= from;
  kept = rest.capacity() + frames.capacity() * sizeof(ReadAhead::Frame);
  stream_.unread(ReadAhead(std::move(rest), std::move(frames), 0, 0));
  data_ = ByteBuffer();
  return true;
}

void Run::unreadAll() {
  data_.resize(size_t(used_));
  stream_.unread(ReadAhead(std::move(data_), std::move(frames_), 0, 0));
}

// The chunk that holds the data byte at offset `at`.
size_t spanAt(const std::vector<Span>& spans, uint64_t at) {
  size_t i = 0;
  while (spans[i].start + spans[i].got <= at) ++i;
  return i;
}

// Whether the zlib path, given the same bytes, ends the image data where
// libdeflate's stream of `taken` bytes ends, with the same outcome.
bool endsAlike(const Run& run, uint64_t taken) {
  const std::vector<Span>& spans = run.spans();
  const size_t last = spanAt(spans, taken - 1);
  const Span& s = spans[last];
  // The zlib path passes the chunks before it on, checking their CRCs.
  for (size_t i = 0; i < last; ++i) {
    if (!spans[i].crcMatches) return false;
  }
  // It takes that chunk's data in kInputBlock blocks: all must have arrived and
  // end in the block of the stream's last byte, whatever stray bytes follow.
  if (s.got != s.length) return false;
  if ((taken - 1 - s.start) / kInputBlock != (s.length - 1) / kInputBlock) return false;
  // And its inflater must read the deflate data as libdeflate did.
  return zlibReadsAlike(run.data() + kZlibHeader, size_t(taken - kZlibWrapper));
}

}  // namespace

uint64_t wholeStreamBound(uint64_t rawSize) {
  // A stream longer than half its image data is mostly literals, whose walk by
  // zlib's rules costs what libdeflate saves: zlib alone is faster (photos, noise).
  const uint64_t n = std::min<uint64_t>(rawSize, uint64_t{1} << 60);
  const uint64_t worthwhile = n / 2 + kStreamSlack;
  return std::min(worthwhile, std::max(kLargeData, n / 4));
}

uint64_t readAheadMemory(uint64_t rawSize) {
  // Doubling, never past the bound; the records within a quarter, as within() keeps.
  const uint64_t bound = wholeStreamBound(rawSize);
  return bound + bound / 4 + kStreamSlack;
}

bool inflateWhole(ChunkStream& stream, uint32_t firstLength, uint64_t rawSize, uint64_t room,
                  ByteBuffer& out, uint64_t& keptAhead) {
  Run run(stream, wholeStreamBound(rawSize));
  run.read(firstLength);

  // Nothing to try where IDAT data were left unread (the stream almost always
  // goes on into them; one that ends before further IDAT chunks goes to zlib
  // too) or where not even the whole stream would give rawSize bytes.
  const uint64_t n = run.size();
  if (run.cut() || n < kZlibWrapper || rawSize / kMaxInflateRatio > n || room > SIZE_MAX ||
      !out.resize(size_t(room))) {
    run.unreadAll();
    return false;
  }
  std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(
      libdeflate_alloc_decompressor());
  size_t taken = 0, produced = 0;
  const libdeflate_result result =
      inflater ? libdeflate_zlib_decompress_ex(inflater.get(), run.data(), size_t(n),
                                               out.data() + (room - rawSize), size_t(rawSize),
                                               &taken, &produced)
               : LIBDEFLATE_INSUFFICIENT_SPACE;
  if (result != LIBDEFLATE_SUCCESS || produced != rawSize || !endsAlike(run, taken)) {
    run.unreadAll();
    return false;
  }
  const size_t last = spanAt(run.spans(), taken - 1);
  const uint32_t crc = run.spans()[last].crc;
  if (!run.unreadFrom(last, keptAhead)) {
    run.unreadAll();
    return false;
  }
  stream.resumeChunk(crc);
  return true;
}

}  // namespace quillmere::pngdec
