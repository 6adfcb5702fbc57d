// Vesk: the 8-bit palette form the engine reads, up to 256 entries, entry 0 the transparent colour.
//
// The conversion library's entry point: a PNG file's bytes in, an 8-bit
// Paletted image whose every pixel reads exactly as the source's out.
#pragma once

#include <optional>

#include "quillmere/buffers.h"
#include "quillmere/error.h"
#include "quillmere/image.h"
#include "quillmere/png.h"
#include "quillmere/stream.h"

namespace quillmere {

// The kind of folder that holds a file, where it changes which pixel tells
// the transparent colour: a 160 x 80 image in a System folder is a System
// set, whose top-left corner is the window's wallpaper.
enum class AssetFolder : uint8_t { Other, System };

// What the caller knows of a file that its bytes do not say.
struct ConvertOptions {
  AssetFolder folder = AssetFolder::Other;
  // The own key of the version of the file seen before (see below), if any.
  std::optional<Rgb> previousKey;
  // When given, called as DecodePNG calls it.
  HeaderHook atHeader;
  // When given, the conversion's large buffers come from there, and the
  // decoded image's go back there; the returned image's indices are the
  // caller's to give back once it is written.
  ConversionBuffers* buffers = nullptr;
};

// Decodes srcFile and converts it losslessly to a palette of 17 to 256
// entries, entry 0 being the colour the engine draws as transparent:
//   - where any pixel is fully transparent, the transparent entry, which all
//     of them take; the file stores under it a colour that no other entry
//     has (the one the first transparent pixel stores, where it can);
//   - else the opaque colour previousKey, where the image has it;
//   - else the colour of the rule pixel: (296, 135) in a 480 x 256 chipset
//     sheet, (128, 0) in a System set, the top-left corner otherwise.
// The other colours follow in the order of their first occurrence, row by
// row. Entries are premultiplied colours, or, where a semi-transparent colour
// would not read back exactly so, the straight colours the source stores.
//
// The error, when there is one, is ErrVeskDecode, ErrVeskCompatiblePNG,
// ErrVeskPaletteTooBig, OutOfMemory (memory ran out, at whatever step) or a
// plain verification error, which names its pixel (Error::unstorablePixel).
//
// *ownKey, when given, is set to the own key of the paletted image that the
// call read (ErrVeskCompatiblePNG) or made (no error), and left as it is
// otherwise. A paletted image's own key is the colour its entry 0 stores,
// where the rule pixel does not have index 0: a true-colour save of the image
// no longer tells which of its colours was transparent, so the caller hands
// the key to the conversion of the file's next version.
Result<PalettedImage> ConvertPNGToVeskPNG(ByteReader& srcFile);
Result<PalettedImage> ConvertPNGToVeskPNG(ByteReader& srcFile, const ConvertOptions& options,
                                          std::optional<Rgb>* ownKey = nullptr);

}  // namespace quillmere
