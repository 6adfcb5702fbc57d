/*
 * Reads copy bytes out of memory from an advancing position; writes append to a buffer.
 */
#include "quillmere/stream.h"

#include <algorithm>
#include <cstring>

namespace quillmere {

Result<size_t> MemoryReader::read(uint8_t* buf, size_t n) {
  // Capped at what is left: a read at the end returns 0, not an error.
  size_t count = std::min(n, bytes_.size() - pos_);
  if (count > 0) std::memcpy(buf, bytes_.data() + pos_, count);
  pos_ += count;
  return count;
}

Error MemoryWriter::write(const uint8_t* data, size_t n) {
  bytes_.insert(bytes_.end(), data, data + n);
  return {};
}

}  // namespace quillmere
