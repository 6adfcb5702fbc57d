// The digest of a file's ends, which stands in for the change time in a
// FileVersion where the file system keeps none. Private to the platform
// layer; each system's files source reads the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmere::sys {

// How much of each end is read: a PNG file's header and first image data,
// and its last image data and IEND. A paint program rewrites both in a save.
inline constexpr size_t kEndBytes = 4096;

// Where the tail begins: after the head, min(size, kEndBytes) bytes, and at
// most kEndBytes before the end.
inline uint64_t tailOffset(uint64_t size) {
  return size > 2 * kEndBytes ? size - kEndBytes : size < kEndBytes ? size : kEndBytes;
}

// FNV-1a over the head, then the tail: no security against a made-up
// collision is needed, only that a save of other bytes shows.
uint64_t digestOfEnds(const uint8_t* head, size_t headLen, const uint8_t* tail, size_t tailLen);

}  // namespace quillmere::sys
