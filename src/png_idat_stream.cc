// The PNG decoder's compressed stream across IDAT chunks: the chunk-spanning
// input blocks, the zlib header and trailer, and inflation.
#include "png_idat_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "adler32.h"

namespace quillmere::pngdec {

Error IdatStream::start() {
  if (!out_.resize(kOutputBlock)) return outOfMemory();
  // Raw deflate: the zlib wrapper is ours, since zlib's own would examine the
  // window-size bits.
  int ret = ::inflateInit2(&zs_, -15);
  if (ret == Z_MEM_ERROR) return outOfMemory();
  if (ret != Z_OK) return plainError(kZlibCannotStart);
  inflating_ = true;

  uint8_t head[2];
  if (Fault fault = takeInput(head, 2); fault != Fault::None) return faultInHeader(fault);
  if ((head[0] & 0x0F) != 8 || (uint32_t(head[0]) << 8 | head[1]) % 31 != 0) {
    return plainError(kZlibInvalidHeader);
  }
  if (head[1] & 0x20) {
    // A preset dictionary is accepted only when it is the empty one, whose
    // Adler-32 is 1.
    uint8_t id[4];
    if (Fault fault = takeInput(id, 4); fault != Fault::None) return faultInHeader(fault);
    if (be32(id) != 1) return plainError(kZlibInvalidDictionary);
  }
  return {};
}

Error IdatStream::finish() {
  if (outPos_ < outEnd_ || produce()) return formatError(reason::kTooMuchPixelData);
  if (Error err = faultError(true)) return err;
  if (left_ != 0) return formatError(reason::kTooMuchPixelData);
  return {};
}

// Takes the next block from the current IDAT chunk, going on to the next
// chunk, which must be an IDAT chunk, when this one is used up.
IdatStream::Fault IdatStream::fill() {
  while (left_ == 0) {
    bool matches = false;
    if (Got got = stream_.readCrc(matches); got != Got::All) return shortRead(got);
    if (!matches) {
      failure_ = formatError(reason::kInvalidChecksum);
      return Fault::Failed;
    }
    uint8_t head[8];
    size_t count;
    if (Got got = stream_.read(head, sizeof head, count); got != Got::All) return shortRead(got);
    if (std::memcmp(head + 4, "IDAT", 4) != 0) {
      failure_ = formatError(reason::kNotEnoughPixelData);
      return Fault::Failed;
    }
    stream_.beginChunk(head + 4);
    left_ = be32(head);  // a zero-length IDAT chunk is passed over
  }
  size_t want = size_t(std::min<uint64_t>(left_, kInputBlock));
  size_t count = 0;
  // A failure of the stream counts at once, even after part of the block
  // arrived; a block cut short by the end of the file is used as it is.
  if (Got got = stream_.read(in_, want, count); got == Got::Failed) return shortRead(got);
  if (count == 0) return Fault::Eof;
  stream_.addToCrc(in_, count);
  left_ -= count;
  zs_.next_in = in_;
  zs_.avail_in = uInt(count);
  return Fault::None;
}

// The fault of a read of the chunk layer that ended short of its bytes.
IdatStream::Fault IdatStream::shortRead(Got got) {
  if (got == Got::Eof) return Fault::Eof;
  failure_ = stream_.takeFailure();
  return Fault::Failed;
}

// Takes n bytes of the zlib wrapper from the blocks.
IdatStream::Fault IdatStream::takeInput(uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (zs_.avail_in == 0) {
      if (Fault fault = fill(); fault != Fault::None) return fault;
    }
    out[i] = *zs_.next_in++;
    --zs_.avail_in;
  }
  return Fault::None;
}

// Inflates the next piece into out_. False when nothing more can come: the
// stream has ended cleanly or fault_ says why. Bytes inflated before a fault
// are delivered first; the fault counts only when more are wanted.
bool IdatStream::produce() {
  outPos_ = outEnd_ = 0;
  while (!ended_ && fault_ == Fault::None) {
    if (zs_.avail_in == 0) {
      fault_ = fill();
      if (fault_ != Fault::None) break;
    }
    zs_.next_out = out_.data();
    zs_.avail_out = uInt(out_.size());
    uInt availBefore = zs_.avail_in;
    int ret = ::inflate(&zs_, Z_NO_FLUSH);
    deflateTaken_ += availBefore - zs_.avail_in;
    outEnd_ = out_.size() - zs_.avail_out;
    adler_ = adler32Update(adler_, out_.data(), outEnd_);
    switch (ret) {
      case Z_OK:
      case Z_BUF_ERROR:  // wants more input
        break;
      case Z_STREAM_END:
        ended_ = true;
        readTrailer();
        break;
      case Z_MEM_ERROR:
        fault_ = Fault::Memory;
        break;
      default:  // Z_DATA_ERROR
        fault_ = Fault::Corrupt;
        corruptAt_ = deflateTaken_;
        break;
    }
    if (outEnd_ > 0) return true;
  }
  return false;
}

void IdatStream::readTrailer() {
  uint8_t stored[4];
  if (Fault fault = takeInput(stored, 4); fault != Fault::None) {
    fault_ = fault;
  } else if (be32(stored) != adler_) {
    fault_ = Fault::Checksum;
  }
}

// The offset is the count of deflate bytes (the zlib header and dictionary
// id not counted) that the inflater had consumed when it found the fault, so
// the fault lies within the bytes before it. zlib takes in a byte when it
// needs one of its bits.
std::string IdatStream::corruptText() const {
  return std::string(kFlateCorrupt) + std::to_string(corruptAt_);
}

Error IdatStream::faultInHeader(Fault fault) {
  if (fault == Fault::Failed) return std::exchange(failure_, Error());
  return plainError(kUnexpectedEOF);
}

// The error of fault_, met while rows are still missing or after the last
// row (atEnd). After the last row a fault is a format error with its text;
// before it, an end of the data is too little pixel data and the zlib layer's
// faults are plain texts. The chunk layer's own format errors and the
// stream's failures pass unchanged either way.
Error IdatStream::faultError(bool atEnd) {
  switch (fault_) {
    case Fault::None:  // an intact end, too early before the last row
      return atEnd ? Error() : formatError(reason::kNotEnoughPixelData);
    case Fault::Eof:
      return atEnd ? formatError(kUnexpectedEOF) : formatError(reason::kNotEnoughPixelData);
    case Fault::Failed:
      return std::exchange(failure_, Error());
    case Fault::Corrupt:
      return atEnd ? formatError(corruptText()) : plainError(corruptText());
    case Fault::Checksum:
      return atEnd ? formatError(kZlibInvalidChecksum) : plainError(kZlibInvalidChecksum);
    case Fault::Memory:
      break;
  }
  return outOfMemory();
}

}  // namespace quillmere::pngdec
