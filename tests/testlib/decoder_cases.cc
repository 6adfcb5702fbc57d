/*
 * Builds three tables of small PNG files, each with the exact error text, or "ok", that decoding
 * must give. Files are either the good 2x2 grey file with a byte changed or chunks joined by hand
 * in a chosen order. The builder gives chunks their right CRC, so a checksum is wrong only where a
 * case makes it so. Where a file has two faults, the wanted text fixes which check comes first.
 * Nothing here runs the decoder.
 */
#include "decoder_cases.h"

#include <cstdint>

namespace quillmere::test {

// The groups go from the signature and chunk order to the IHDR fields, PLTE, tRNS, IEND and
// skipped chunks, and end with files that decode. In several cases kGrayIdat does not fit the
// changed header; that does not matter, since the wanted error comes from a chunk and not from the
// rows. The 2^30 x (2^30 - 1) image is different: it is meant to run out of data.
std::vector<DecodeCase> chunkLayerCases() {
  const std::string order = kFormat + "chunk out of order";
  const Bytes plte = chunk("PLTE", {1, 2, 3});
  // Two rows of 7 bytes for a 2x2 8-bit RGB image: filter byte 0 and 2 x 3 samples. The grey data
  // would be too short for colour type 2.
  const Bytes rgbIdat = idat(zlibCompress(Bytes{0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6}));
  const Bytes gray16 = ihdr(2, 2, 16, 0);
  Bytes badIhdrCrc = kGood;
  // IHDR starts at 8: 4 bytes of length, 4 of type and 13 of data put its CRC at 29 to 32. The
  // header fields stay valid, so the checksum is the one thing wrong.
  badIhdrCrc[29] ^= 0x80;
  // With false, patched leaves the CRC of the old bytes: compression method 1 must be reported
  // although the CRC is wrong too, so the field is tested before the checksum. With true the CRC
  // matches again and only the field is wrong. Two cases bracket the size limit: 2^30 x 2^30 =
  // 2^60 pixels overflow, 2^30 x (2^30 - 1) do not. PLTE lengths go by 3 bytes an entry: 771 is
  // 257 entries, over 256; 15 is 5, over the 4 that 2 bits can index; 9 is 3, over the 2 of a
  // 1-bit image.
  return {
      {"an empty file", {}, "unexpected EOF"},
      {"a text file", Bytes{'A', ' ', 't', 'e', 'x', 't', ' ', 'f', 'i', 'l', 'e', '\n'},
       kFormat + "not a PNG file"},
      {"a cut signature", prefix(kGood, 5), "unexpected EOF"},
      {"only the signature", prefix(kGood, 8), "unexpected EOF"},
      {"a signature byte changed", patched(kGood, 7, 0x0B, false), kFormat + "not a PNG file"},

      {"PLTE before IHDR", pngOf({plte, kGrayIhdr, kGrayIdat, iend()}), order, "plte-before-ihdr"},
      {"tRNS before IHDR", pngOf({chunk("tRNS", {0, 0}), kGrayIhdr, kGrayIdat, iend()}), order},
      {"IDAT before IHDR", pngOf({kGrayIdat, kGrayIhdr, kGrayIdat, iend()}), order},
      {"IEND first", pngOf({iend()}), order},
      {"IHDR twice", pngOf({kGrayIhdr, kGrayIhdr, kGrayIdat, iend()}), order},
      {"IEND straight after IHDR", pngOf({kGrayIhdr, iend()}), order},
      {"an indexed image without PLTE", pngOf({ihdr(2, 2, 8, 3), kGrayIdat, iend()}), order,
       "indexed-without-plte"},
      {"an indexed image with tRNS before PLTE",
       pngOf({ihdr(2, 2, 8, 3), chunk("tRNS", {0}), plte, kGrayIdat, iend()}), order},
      {"PLTE twice", pngOf({ihdr(2, 2, 8, 3), plte, plte, kGrayIdat, iend()}), order},
      {"a truecolour image with PLTE and then tRNS",
       pngOf({ihdr(2, 2, 8, 2), plte, filledChunk("tRNS", 6), rgbIdat, iend()}), order,
       "truecolour-plte-then-trns"},
      {"tRNS twice",
       pngOf({kGrayIhdr, filledChunk("tRNS", 2), filledChunk("tRNS", 2), kGrayIdat, iend()}),
       order},
      {"PLTE after IDAT", pngOf({ihdr(2, 2, 8, 2), rgbIdat, plte, iend()}), order},

      {"IHDR of 12 bytes", pngOf({filledChunk("IHDR", 12), kGrayIdat, iend()}),
       kFormat + "bad IHDR length"},
      {"IHDR of 14 bytes", pngOf({filledChunk("IHDR", 14), kGrayIdat, iend()}),
       kFormat + "bad IHDR length"},
      {"compression method 1 and a wrong CRC", patched(kGood, 26, 1, false),
       kUnsupported + "compression method", "compression-method-1"},
      {"filter method 1", patched(kGood, 27, 1, true), kUnsupported + "filter method"},
      {"interlace method 2", patched(kGood, 28, 2, true), kFormat + "invalid interlace method"},
      {"width 0", pngOf({ihdr(0, 2, 8, 0), kGrayIdat, iend()}), kFormat + "non-positive dimension"},
      {"height 0", pngOf({ihdr(2, 0, 8, 0), kGrayIdat, iend()}),
       kFormat + "non-positive dimension"},
      {"width 2^31", pngOf({ihdr(0x80000000u, 2, 8, 0), kGrayIdat, iend()}),
       kFormat + "non-positive dimension"},
      {"height 2^32 - 1", pngOf({ihdr(2, 0xFFFFFFFFu, 8, 0), kGrayIdat, iend()}),
       kFormat + "non-positive dimension"},
      {"width 0 and bit depth 3: the dimension is tested first",
       pngOf({ihdr(0, 2, 3, 0), kGrayIdat, iend()}), kFormat + "non-positive dimension"},
      {"2^30 x 2^30 pixels", pngOf({ihdr(1u << 30, 1u << 30, 8, 0), kGrayIdat, iend()}),
       kUnsupported + "dimension overflow"},
      {"(2^31 - 1) x (2^31 - 1) pixels",
       pngOf({ihdr(0x7FFFFFFF, 0x7FFFFFFF, 1, 0), kGrayIdat, iend()}),
       kUnsupported + "dimension overflow"},
      {"2^30 x (2^30 - 1) pixels, no overflow",
       pngOf({ihdr(1u << 30, (1u << 30) - 1, 8, 0), kGrayIdat, iend()}),
       kFormat + "not enough pixel data"},
      {"bit depth 16, colour type 3", pngOf({ihdr(2, 2, 16, 3), plte, kGrayIdat, iend()}),
       kUnsupported + "bit depth 16, color type 3", "depth16-colour-type-3"},
      {"bit depth 3, colour type 0", pngOf({ihdr(2, 2, 3, 0), kGrayIdat, iend()}),
       kUnsupported + "bit depth 3, color type 0"},
      {"bit depth 8, colour type 5", pngOf({ihdr(2, 2, 8, 5), kGrayIdat, iend()}),
       kUnsupported + "bit depth 8, color type 5"},
      {"bit depth 4, colour type 2", pngOf({ihdr(2, 2, 4, 2), kGrayIdat, iend()}),
       kUnsupported + "bit depth 4, color type 2"},
      {"a wrong IHDR CRC", badIhdrCrc, kFormat + "invalid checksum", "ihdr-bad-crc"},

      {"PLTE of 4 bytes", pngOf({ihdr(2, 2, 8, 3), filledChunk("PLTE", 4), kGrayIdat, iend()}),
       kFormat + "bad PLTE length"},
      {"PLTE without entries", pngOf({ihdr(2, 2, 8, 3), filledChunk("PLTE", 0), kGrayIdat, iend()}),
       kFormat + "bad PLTE length"},
      {"PLTE of 257 entries", pngOf({ihdr(2, 2, 8, 2), filledChunk("PLTE", 771), rgbIdat, iend()}),
       kFormat + "bad PLTE length"},
      {"PLTE of 5 entries at bit depth 2",
       pngOf({ihdr(2, 2, 2, 3), filledChunk("PLTE", 15), kGrayIdat, iend()}),
       kFormat + "bad PLTE length", "plte-5-entries-at-2-bits"},
      {"a 1-bit grey image with a PLTE of 3 entries",
       pngOf({ihdr(2, 2, 1, 0), filledChunk("PLTE", 9), kGrayIdat, iend()}),
       kFormat + "bad PLTE length"},
      {"an 8-bit grey image with a PLTE", pngOf({kGrayIhdr, plte, kGrayIdat, iend()}),
       kFormat + "PLTE, color type mismatch", "gray-with-plte"},
      {"a 16-bit grey image with a PLTE of 3 entries",
       pngOf({gray16, filledChunk("PLTE", 9), kGrayIdat, iend()}),
       kFormat + "PLTE, color type mismatch"},
      {"a grey image with alpha with a PLTE", pngOf({ihdr(2, 2, 8, 4), plte, kGrayIdat, iend()}),
       kFormat + "PLTE, color type mismatch"},
      {"a wrong PLTE CRC", pngOf({ihdr(2, 2, 8, 3), withBadCrc(plte), kGrayIdat, iend()}),
       kFormat + "invalid checksum"},

      {"grey tRNS of 3 bytes", pngOf({kGrayIhdr, filledChunk("tRNS", 3), kGrayIdat, iend()}),
       kFormat + "bad tRNS length"},
      {"truecolour tRNS of 2 bytes",
       pngOf({ihdr(2, 2, 8, 2), filledChunk("tRNS", 2), rgbIdat, iend()}),
       kFormat + "bad tRNS length"},
      {"indexed tRNS of 257 bytes",
       pngOf({ihdr(2, 2, 8, 3), plte, filledChunk("tRNS", 257), kGrayIdat, iend()}),
       kFormat + "bad tRNS length", "trns-257-bytes"},
      {"a truecolour image with alpha with tRNS straight after IHDR",
       pngOf({ihdr(2, 2, 8, 6), filledChunk("tRNS", 6), kGrayIdat, iend()}),
       kFormat + "tRNS, color type mismatch", "rgba-with-trns"},
      {"a grey image with alpha with a long tRNS",
       pngOf({ihdr(2, 2, 16, 4), filledChunk("tRNS", 300), kGrayIdat, iend()}),
       kFormat + "tRNS, color type mismatch"},
      {"a wrong tRNS CRC",
       pngOf({kGrayIhdr, withBadCrc(filledChunk("tRNS", 2)), kGrayIdat, iend()}),
       kFormat + "invalid checksum"},

      {"IEND with a data byte", pngOf({kGrayIhdr, kGrayIdat, filledChunk("IEND", 1)}),
       kFormat + "bad IEND length", "iend-with-data"},
      {"a wrong IEND CRC", pngOf({kGrayIhdr, kGrayIdat, withBadCrc(iend())}),
       kFormat + "invalid checksum"},
      {"no IEND", pngOf({kGrayIhdr, kGrayIdat}), "unexpected EOF", "no-iend"},

      {"a wrong CRC on a skipped chunk",
       pngOf({kGrayIhdr, withBadCrc(filledChunk("prIv", 5)), kGrayIdat, iend()}),
       kFormat + "invalid checksum"},
      {"a skipped chunk of length 2^31", pngOf({kGrayIhdr, chunkHead(0x80000000u, "prIv")}),
       kFormat + "Bad chunk length: 2147483648", "skipped-chunk-length-2^31"},
      {"a skipped chunk of length 2^32 - 1", pngOf({chunkHead(0xFFFFFFFFu, "prIv")}),
       kFormat + "Bad chunk length: 4294967295"},
      {"a skipped chunk of length 2^31 - 1, cut short",
       pngOf({kGrayIhdr, chunkHead(0x7FFFFFFF, "prIv"), Bytes(5000, 0)}), "unexpected EOF"},
      {"an IDAT chunk of length 2^31 after the stream",
       pngOf({kGrayIhdr, kGrayIdat, chunkHead(0x80000000u, "IDAT")}),
       kFormat + "Bad chunk length: 2147483648", "idat-after-stream-length-2^31"},
      {"a wrong CRC on an IDAT chunk after the stream",
       pngOf({kGrayIhdr, kGrayIdat, withBadCrc(filledChunk("IDAT", 3)), iend()}),
       kFormat + "invalid checksum"},

      // Files that decode.
      {"a private chunk before IHDR", pngOf({filledChunk("prIv", 7), kGrayIhdr, kGrayIdat, iend()}),
       "ok", "private-chunk-before-ihdr"},
      {"an unknown chunk marked critical",
       pngOf({kGrayIhdr, filledChunk("CRIT", 9000), kGrayIdat, iend()}), "ok"},
      {"bytes after IEND", concat({kGood, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}}), "ok",
       "bytes-after-iend"},
      {"a short unknown chunk marked critical",
       pngOf({kGrayIhdr, filledChunk("CRIT", 900), kGrayIdat, iend()}), "ok",
       "unknown-critical-chunk"},
  };
}

// The header stays the same, so 6 bytes of rows are expected throughout; what varies is the zlib
// stream and its cut into IDAT chunks. The wanted text also tells when an error is met: zlib and
// deflate errors before the rows are complete come bare, as "zlib: invalid checksum", while the
// same errors after the last row carry kFormat. An "ok" case must still give the reference image,
// however the stream is split.
std::vector<DecodeCase> imageDataCases() {
  // 0x7801 = 30721 = 31 x 991, so the header check passes; the low half of 0x78 is 8, deflate, and
  // bit 0x20 of the second byte is clear, so no dictionary id follows.
  const Bytes zhead = {0x78, 0x01};
  const Bytes deflated = rawDeflate(kGrayRaw);
  const uint32_t adler = adlerOf(kGrayRaw);
  // The valid stream: 2 header bytes, the deflate data and a 4-byte trailer. Splits at 1 cut
  // through the header, splits at size - 4 fall just before the trailer.
  const Bytes stream = zlibOf(zhead, deflated, adler);
  // A row is 3 bytes, a filter byte and two pixels, so the fourth byte is the filter byte of the
  // second row, whose pixels are missing.
  const Bytes firstRow = prefix(kGrayRaw, 4);  // a row and a half
  // Takes finished chunks and not raw data, so that a case can pass one with a wrong CRC or of
  // length zero.
  auto file = [](std::initializer_list<Bytes> idats) {
    Bytes out = pngOf({kGrayIhdr});
    for (const Bytes& c : idats) out.insert(out.end(), c.begin(), c.end());
    return concat({out, iend()});
  };
  auto single = [&](const Bytes& data) { return file({idat(data)}); };

  // The rows' deflate data closed by a sync flush, so that the next block
  // header starts on a byte boundary: the block type 3 there is corrupt, and
  // the inflater has taken that byte when it finds out.
  const Bytes synced = rawDeflate(kGrayRaw, /*sync=*/true);
  // The low three bits of 0x07 are 111: the final-block flag, then block type 3. No Adler-32 is
  // added, as the inflater must stop before it would be read.
  const Bytes corruptAfterRows = concat({synced, Bytes{0x07}});
  // Counts deflate bytes, the 0x07 included, but not the two bytes of zhead put in front later: 12
  // bytes in synced would give offset 13.
  const std::string afterRowsOffset = std::to_string(synced.size() + 1);

  // The stream in a block of its own plus stray bytes up to exactly 4096, and
  // one byte more, which no block has taken.
  const Bytes strayInBlock = concat({stream, Bytes(4096 - stream.size(), 0xEE)});
  // With strayInBlock this brackets the limit: 4096 data bytes decode, 4097 give "too much pixel
  // data". Both subtractions need a stream no longer than 4096 bytes, as size_t would wrap below
  // zero; this one packs just 6 bytes.
  const Bytes strayPastBlock = concat({stream, Bytes(4097 - stream.size(), 0xEE)});
  // The same stream as zlib's compress2 writes it, with the header 78 9C.
  const Bytes zlibStream = zlibCompress(kGrayRaw);
  const Bytes zlibStrayInBlock = concat({zlibStream, Bytes(4096 - zlibStream.size(), 0xEE)});
  const Bytes zlibStrayPastBlock = concat({zlibStream, Bytes(4097 - zlibStream.size(), 0xEE)});

  Bytes badIdatCrc = kGood;
  // The chunk begins at kIdatAt, so start plus size less 1 is its last byte, the lowest of the
  // CRC. The zlib stream inside stays valid, so the chunk checksum alone can fail.
  badIdatCrc[kIdatAt + kGrayIdat.size() - 1] ^= 1;  // the stored CRC

  // The two zlib header bytes, read as one number, must divide by 31: 0x7800 leaves 30 and fails,
  // 0xF800 = 31 x 2048 and 0x7820 = 31 x 992 pass. The top half of 0xF8 is 15, a window of 2^(15 +
  // 8) bytes. Bit 0x20 announces a 4-byte dictionary id: 1 is the Adler-32 of no bytes and is
  // accepted, 2 is not. Corrupt-input offsets count the bytes taken: 1 for a bad type in the first
  // block byte, 5 for the stored block, whose length 6 needs the complement 0xFFF9 but has 0.
  return {
      {"a filter type 5", single(zlibCompress(Bytes{5, 10, 20, 0, 30, 40})),
       kFormat + "bad filter type", "filter-type-5"},
      {"a filter type 255 on the last row", single(zlibCompress(Bytes{0, 10, 20, 255, 30, 40})),
       kFormat + "bad filter type"},
      {"a zlib header that is not deflate", single(zlibOf({0x79, 0xDA}, deflated, adler)),
       "zlib: invalid header"},
      {"a zlib header that is no multiple of 31", single(zlibOf({0x78, 0x00}, deflated, adler)),
       "zlib: invalid header"},
      {"a window size of 2^23, not examined", single(zlibOf({0xF8, 0x00}, deflated, adler)), "ok",
       "zlib-window-2^23"},
      {"the empty preset dictionary", single(zlibOf({0x78, 0x20, 0, 0, 0, 1}, deflated, adler)),
       "ok", "zlib-empty-dictionary"},
      {"a preset dictionary", single(zlibOf({0x78, 0x20, 0, 0, 0, 2}, deflated, adler)),
       "zlib: invalid dictionary", "zlib-dictionary"},
      {"the zlib header split over two IDAT chunks",
       file({idat(prefix(stream, 1)), idat(suffix(stream, 1))}), "ok"},
      {"the zlib header cut by the end of the file",
       concat({pngOf({kGrayIhdr}), chunkHead(2, "IDAT"), Bytes{0x78}}), "unexpected EOF"},
      {"the dictionary id cut by the end of the file",
       concat({pngOf({kGrayIhdr}), chunkHead(9, "IDAT"), Bytes{0x78, 0x20, 0, 0}}),
       "unexpected EOF"},
      {"the zlib header cut by another chunk", file({idat(prefix(stream, 1))}),
       kFormat + "not enough pixel data"},
      {"no IDAT data at all", file({idat({})}), kFormat + "not enough pixel data"},

      {"deflate block type 3", single(zlibOf(zhead, {0x07, 0, 0}, adler)),
       "flate: corrupt input before offset 1", "deflate-block-type-3"},
      {"a stored block whose lengths disagree",
       single(zlibOf(zhead, {0x01, 0x06, 0x00, 0x00, 0x00, 1, 2, 3, 4, 5, 6}, adler)),
       "flate: corrupt input before offset 5", "stored-block-bad-lengths"},
      {"deflate block type 3 after the empty preset dictionary",
       single(zlibOf({0x78, 0x20, 0, 0, 0, 1}, {0x07, 0, 0}, adler)),
       "flate: corrupt input before offset 1"},
      {"corrupt deflate data after the last row", single(concat({zhead, corruptAfterRows})),
       kFormat + "flate: corrupt input before offset " + afterRowsOffset, "corrupt-after-rows"},

      {"the stream ends before the rows", single(zlibCompress(firstRow)),
       kFormat + "not enough pixel data", "stream-ends-before-rows"},
      {"the stream ends before the rows, with a wrong Adler-32",
       single(zlibOf(zhead, rawDeflate(firstRow), adlerOf(firstRow) + 1)),
       "zlib: invalid checksum"},
      {"a wrong Adler-32 after the rows", single(zlibOf(zhead, deflated, adler ^ 0x100)),
       kFormat + "zlib: invalid checksum", "bad-adler-after-rows"},
      {"decompressed bytes after the last row", single(zlibCompress(concat({kGrayRaw, Bytes{0}}))),
       kFormat + "too much pixel data", "bytes-after-last-row"},
      {"stray bytes after the stream in its last input block", single(strayInBlock), "ok"},
      {"chunk bytes past the last input block", single(strayPastBlock),
       kFormat + "too much pixel data"},

      {"rows missing when the next chunk is IEND", file({idat(prefix(stream, 5))}),
       kFormat + "not enough pixel data"},
      {"the trailer missing when the next chunk is IEND",
       file({idat(prefix(stream, stream.size() - 4))}), kFormat + "not enough pixel data"},
      {"the trailer in an IDAT chunk of its own",
       file({idat(prefix(stream, stream.size() - 4)), idat(suffix(stream, stream.size() - 4))}),
       "ok"},
      {"a wrong IDAT CRC", badIdatCrc, kFormat + "invalid checksum"},
      {"a wrong CRC on the first of two IDAT chunks",
       file({withBadCrc(idat(prefix(stream, 4))), idat(suffix(stream, 4))}),
       kFormat + "invalid checksum"},
      {"a zero-length IDAT chunk first", file({idat({}), idat(stream)}), "ok"},
      {"a zero-length IDAT chunk between two others",
       file({idat(prefix(stream, 6)), idat({}), idat(suffix(stream, 6))}), "ok"},
      {"an IDAT chunk after the end of the stream",
       file({idat(stream), idat(Bytes{1, 2, 3, 4, 5})}), "ok"},
      {"a file ending right after the last IDAT chunk", pngOf({kGrayIhdr, idat(stream)}),
       "unexpected EOF"},
      {"an empty final block after the rows' sync flush",
       single(zlibOf(zhead, concat({synced, Bytes{0x03, 0x00}}), adler)), "ok",
       "empty-final-block-after-sync"},

      // Some of the layouts above again, around zlib's own stream.
      {"zlib's header split over two IDAT chunks",
       file({idat(prefix(zlibStream, 1)), idat(suffix(zlibStream, 1))}), "ok", "zlib-header-split"},
      {"stray bytes after zlib's stream in its last input block", single(zlibStrayInBlock), "ok",
       "stray-bytes-in-last-block"},
      {"chunk bytes past the last input block of zlib's stream", single(zlibStrayPastBlock),
       kFormat + "too much pixel data", "stray-bytes-past-last-block"},
      {"zlib's trailer in an IDAT chunk of its own",
       file({idat(prefix(zlibStream, zlibStream.size() - 4)),
             idat(suffix(zlibStream, zlibStream.size() - 4))}),
       "ok", "trailer-in-own-idat"},
      {"zero-length IDAT chunks before and within zlib's stream",
       file({idat({}), idat(prefix(zlibStream, 6)), idat({}), idat(suffix(zlibStream, 6))}), "ok",
       "zero-length-idats"},
      {"an IDAT chunk after the end of zlib's stream",
       file({idat(zlibStream), idat(Bytes{1, 2, 3, 4, 5})}), "ok", "idat-after-stream"},
  };
}

// Each header declares a huge image over the same small stream, so memory reserved from the header
// alone would be far too much: 100000 x 100000 pixels of 8 bytes are 80 GB, and one row of 2^31 -
// 1 such pixels is about 17 GB. None of these files decodes; the error is missing data or, for the
// largest pixel count, the overflow.
std::vector<DecodeCase> hugeImageCases() {
  struct Huge {
    uint32_t w, h;
    uint8_t depth, colorType, interlace;
    std::string want;
    const char* seed;
  } huge[] = {
      {100000, 100000, 16, 6, 0, kFormat + "not enough pixel data", "huge-rgba16"},
      {100000, 100000, 16, 6, 1, kFormat + "not enough pixel data", "huge-rgba16-adam7"},
      {0x7FFFFFFF, 1, 16, 6, 0, kFormat + "not enough pixel data", "huge-wide-rgba16"},
      {0x7FFFFFFF, 2, 16, 6, 1, kFormat + "not enough pixel data", "huge-wide-rgba16-adam7"},
      {1, 0x7FFFFFFF, 8, 0, 0, kFormat + "not enough pixel data", "huge-tall-gray8"},
      {100000, 100000, 8, 3, 0, kFormat + "not enough pixel data", "huge-indexed"},
      {0x7FFFFFFF, 0x7FFFFFFF, 1, 0, 0, kUnsupported + "dimension overflow",
       "huge-gray1-both-ways"},
      {1u << 30, (1u << 30) - 1, 8, 0, 0, kFormat + "not enough pixel data", "huge-no-overflow"},
  };
  // Zeros read as filter type 0 and zero samples whatever the row length, so no filter error can
  // come first. In the image 1 pixel wide a row is 2 bytes: 1500 of its 2^31 - 1 rows are there
  // before the data run out.
  const Bytes data = zlibCompress(Bytes(3000, 0));
  std::vector<DecodeCase> out;
  for (const Huge& c : huge) {
    // An indexed image needs its PLTE before the IDAT, or the error would be a chunk out of order
    // and not the missing data. For other colour types the empty Bytes adds nothing to the file.
    Bytes before = c.colorType == 3 ? chunk("PLTE", {1, 2, 3}) : Bytes{};
    // Naming the case by all five header fields keeps apart those that differ only in interlace.
    out.push_back(
        {std::to_string(c.w) + "x" + std::to_string(c.h) + ", bit depth " +
             std::to_string(c.depth) + ", colour type " + std::to_string(c.colorType) +
             ", interlace " + std::to_string(c.interlace),
         pngOf({ihdr(c.w, c.h, c.depth, c.colorType, c.interlace), before, idat(data), iend()}),
         c.want, c.seed});
  }
  return out;
}

}  // namespace quillmere::test
