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

// Whether zlib's inflate reads the deflate data alike, where libdeflate
// inflated them and found their final block ending in the last of their size
// bytes. Every block header is read by zlib's rules, and the codes of every
// block but a final dynamic one whose two codes fill their code spaces, which
// no inflater reads otherwise. Never reads outside the size bytes at data.
bool zlibReadsAlike(const uint8_t* data, size_t size);

}  // namespace quillmere::pngdec
