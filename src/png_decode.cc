#include "quillmere/png.h"

namespace quillmere {

Result<Image> DecodePNG(ByteReader&) { return Error::plain("png: decoder not built yet"); }

}  // namespace quillmere
