/*
 * Recycles large buffers from one conversion to the next: those given back wait as spares, within
 * a size limit, and a later take moves one out, so the caller then owns it.
 */
#include "quillmere/buffers.h"

#include <algorithm>
#include <utility>

namespace quillmere {

uint64_t ConversionBuffers::heldBytes() const {
  uint64_t held = indices_.capacity();
  for (const ByteBuffer& b : spares_) held += b.capacity();
  return held;
}

void ConversionBuffers::release() {
  for (ByteBuffer& b : spares_) b = ByteBuffer();
  // Swapped with a temporary because clear() would keep the capacity allocated.
  std::vector<uint8_t>().swap(indices_);
}

ByteBuffer ConversionBuffers::take(size_t n) {
  ByteBuffer* best = nullptr;
  for (ByteBuffer& b : spares_) {
    // The smallest spare that fits wins: of 4, 10 and 20 MiB, a request for 8 takes the 10. The
    // test against 0 keeps n = 0 from choosing an empty slot.
    if (b.capacity() >= n && b.capacity() > 0 && (!best || b.capacity() < best->capacity())) {
      best = &b;
    }
  }
  if (best) return std::move(*best);
  // Grown, the largest would copy what it holds, and stand beside its
  // larger self until then.
  auto largest = std::max_element(spares_.begin(), spares_.end(),
                                  [](auto& a, auto& b) { return a.capacity() < b.capacity(); });
  *largest = ByteBuffer();
  return ByteBuffer();
}

void ConversionBuffers::give(ByteBuffer buffer) {
  if (buffer.capacity() == 0 || buffer.capacity() > keepAtMost_) return;
  auto smallest = std::min_element(spares_.begin(), spares_.end(),
                                   [](auto& a, auto& b) { return a.capacity() < b.capacity(); });
  // An empty slot has capacity 0, so it fills before any spare is displaced; a buffer not kept is
  // freed on return.
  if (smallest->capacity() < buffer.capacity()) *smallest = std::move(buffer);
}

std::vector<uint8_t> ConversionBuffers::takeIndices() { return std::move(indices_); }

void ConversionBuffers::giveIndices(std::vector<uint8_t> indices) {
  if (indices.capacity() > indices_.capacity() && indices.capacity() <= keepAtMost_) {
    indices_ = std::move(indices);
  }
}

}  // namespace quillmere
