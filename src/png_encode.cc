#include "quillmere/png.h"

namespace quillmere {

Error EncodePNG(ByteWriter&, const PalettedImage&) {
  return Error::plain("png: writer not built yet");
}

}  // namespace quillmere
