#include "quillmere/vesk.h"

#include "quillmere/png.h"

namespace quillmere {

Result<PalettedImage> ConvertPNGToVeskPNG(ByteReader& srcFile) {
  auto decoded = DecodePNG(srcFile);
  if (!decoded) return Error::veskDecode(decoded.error());
  return Error::plain("conversion not built yet");
}

}  // namespace quillmere
