// The PNG decoder's fast path for the compressed stream: the IDAT chunks read
// ahead and inflated whole by libdeflate, whose result is taken only where
// zlib, taking the data in 4096-byte blocks as they arrive (png_idat_stream.h),
// would give the same outcome. Otherwise every byte read ahead goes back to
// the chunk layer, and the zlib path decodes as if the fast path never looked.
#pragma once

#include <cstdint>

#include "png_decode_internal.h"
#include "quillmere/image.h"

namespace quillmere::pngdec {

// Reads on from the first IDAT chunk (its header just read, its running CRC
// started, firstLength its data length) through the run of IDAT chunks, and
// inflates their data into the last rawSize bytes of a buffer of room bytes
// (room >= rawSize). True when that result is taken: exactly rawSize bytes,
// the zlib header, the Adler-32 and the chunks' CRCs in order, a stream that
// zlib inflates alike, and none of the current chunk's data beyond the block
// that held the trailer; the stream then stands as the zlib path leaves it,
// before the CRC of the IDAT chunk that holds the stream's end, and keptAhead
// is what its read-ahead past the stream still holds. False otherwise, the
// stream standing where it stood; out is then the caller's to let go before
// the zlib path decodes.
bool inflateWhole(ChunkStream& stream, uint32_t firstLength, uint64_t rawSize, uint64_t room,
                  ByteBuffer& out, uint64_t& keptAhead);

// The bytes inflateWhole may read ahead for an image of rawSize bytes of
// image data, the IDAT chunks' framing included: a small image with huge IDAT
// chunks costs little before the zlib path takes over.
uint64_t wholeStreamBound(uint64_t rawSize);

// The most memory what inflateWhole reads ahead holds for an image of
// rawSize bytes of image data: the data, at most the bound, and the records
// of their chunks, at most a quarter as much.
uint64_t readAheadMemory(uint64_t rawSize);

}  // namespace quillmere::pngdec
