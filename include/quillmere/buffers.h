// Memory that conversions one after the other may use again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quillmere/image.h"

namespace quillmere {

// The large buffers of a conversion, kept by its caller from one file to the
// next: the decoded image's storage (the inflated data's too), the converted
// image's indices, and the writer's rows and stream. A typical image then
// finds its memory already mapped and faulted in, where the C heap would map
// most of it afresh for every file and the system fault it in page by page.
// The caller decides how long they are kept and gives them back (release);
// one conversion at a time may use them, and a conversion without them
// allocates its own, as before.
class ConversionBuffers {
 public:
  // Buffers of more than keepAtMost bytes are let go as soon as they are
  // given back, so that a large image's storage does not stand beside the
  // writer's buffers, nor wait for the next file.
  explicit ConversionBuffers(uint64_t keepAtMost = UINT64_MAX) : keepAtMost_(keepAtMost) {}
  ConversionBuffers(const ConversionBuffers&) = delete;
  ConversionBuffers& operator=(const ConversionBuffers&) = delete;

  // The bytes the buffers hold between conversions.
  uint64_t heldBytes() const;
  // Gives every buffer back to the system.
  void release();

  // A byte buffer of at least n bytes' capacity, its contents undefined, or an
  // empty one where none is that large (the largest is then let go, so that
  // the caller's allocation does not stand beside it).
  ByteBuffer take(size_t n);
  // Keeps a buffer for the next take, but for one of more than keepAtMost
  // bytes; of more than kSpares the smallest goes.
  void give(ByteBuffer buffer);

  // The indices of a converted image, and back once it has been written.
  std::vector<uint8_t> takeIndices();
  void giveIndices(std::vector<uint8_t> indices);

 private:
  // A conversion holds two byte buffers at most at once (the inflated data
  // and an interlaced image's storage), and the writer one.
  static constexpr size_t kSpares = 2;
  const uint64_t keepAtMost_;
  std::array<ByteBuffer, kSpares> spares_;
  std::vector<uint8_t> indices_;
};

}  // namespace quillmere
