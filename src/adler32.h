// Adler-32 (RFC 1950), the checksum of a zlib stream's uncompressed data, for
// the decoder's check of the trailer and the writer's trailer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmere {

// The Adler-32 of the bytes so far, `adler` (1 for none), extended by the n
// bytes at data: the same value as zlib's adler32(), computed 32 bytes a step
// with SSE2 where the machine has it.
uint32_t adler32Update(uint32_t adler, const uint8_t* data, size_t n);

}  // namespace quillmere
