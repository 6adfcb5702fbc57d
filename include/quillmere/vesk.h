// Vesk: the 8-bit palette form the engine reads, up to 256 entries, entry 0 the transparent colour.
//
// The conversion library's entry point: a PNG file's bytes in, an 8-bit
// Paletted image whose every pixel reads exactly as the source's out.
#pragma once

#include "quillmere/error.h"
#include "quillmere/image.h"
#include "quillmere/png.h"
#include "quillmere/stream.h"

namespace quillmere {

// Decodes srcFile and converts it losslessly to a palette of 17 to 256
// entries, entry 0 being the colour of the transparent pixel. The error, when
// there is one, is ErrVeskDecode, ErrVeskCompatiblePNG, ErrVeskPaletteTooBig,
// OutOfMemory (memory ran out, at whatever step) or a plain verification
// error. atHeader, when given, is called as DecodePNG calls it.
Result<PalettedImage> ConvertPNGToVeskPNG(ByteReader& srcFile);
Result<PalettedImage> ConvertPNGToVeskPNG(ByteReader& srcFile, const HeaderHook& atHeader);

}  // namespace quillmere
