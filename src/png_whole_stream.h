// The PNG decoder's fast path for the compressed stream: the IDAT chunks read
// ahead and their data inflated whole by libdeflate, whose result is taken
// only where zlib, taking the data in 4096-byte blocks as they arrive
// (png_idat_stream.h), would give the same outcome. Otherwise every byte
// read ahead is handed back to the chunk layer and the zlib path decodes
// the data as if the fast path had never looked.
#pragma once

#include <cstdint>

#include "png_decode_internal.h"
#include "quillmere/image.h"

namespace quillmere::pngdec {

// Reads on from the first IDAT chunk, whose header has just been read (its
// running CRC started) and whose data length is firstLength, through the run
// of IDAT chunks, and inflates their data into the last rawSize bytes of a
// buffer of room bytes (room >= rawSize). True when that result is taken:
// every rawSize bytes and not one more, the zlib header, the Adler-32 and the
// chunks' CRCs in order, a stream that zlib inflates alike, and none of the
// current chunk's data left beyond the block that held the trailer. The
// stream then stands before the CRC of the IDAT chunk that holds the end of
// the compressed stream, its running CRC that chunk's, as the zlib path
// leaves it, and keptAhead the bytes that its read-ahead past the stream
// still holds. False in every other case, the stream standing where it
// stood; out is then the caller's to let go before the zlib path decodes.
//
// What it reads ahead is bounded (wholeStreamBound), so that a small image
// with huge IDAT chunks costs little before the zlib path takes over, and a
// stream that compresses poorly goes to zlib, which inflates it faster than
// libdeflate and the check of zlib's rules together.
bool inflateWhole(ChunkStream& stream, uint32_t firstLength, uint64_t rawSize, uint64_t room,
                  ByteBuffer& out, uint64_t& keptAhead);

// The bytes inflateWhole may read ahead for an image of rawSize bytes of
// image data, the IDAT chunks' framing included.
uint64_t wholeStreamBound(uint64_t rawSize);

// The most memory what inflateWhole reads ahead holds for an image of
// rawSize bytes of image data: the data, at most the bound, and the records
// of their chunks, at most a quarter as much.
uint64_t readAheadMemory(uint64_t rawSize);

}  // namespace quillmere::pngdec
