// zlib's rules for deflate data where libdeflate is more lenient. libdeflate
// inflates some streams that zlib's inflate refuses: dynamic block headers
// that count 287 or 288 literal/length codes or 31 or 32 distance codes, a
// run of code lengths that overruns their count, a code-length code of one
// symbol, the second codeword of a code of one symbol, distance codes 30 and
// 31 and literal/length codes 286 and 287 of a fixed block, and a distance
// from a block whose distance code is empty. The decoder takes libdeflate's
// result only for data that zlib would take the same way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmere::pngdec {

// Walks the deflate data to the end of their final block, producing nothing.
// True when zlib's inflate takes every block header and code as it stands;
// end is then the count of bytes up to and including the one that holds the
// final block's last bit. Never reads outside the size bytes at data.
bool zlibTakesDeflate(const uint8_t* data, size_t size, size_t& end);

}  // namespace quillmere::pngdec
