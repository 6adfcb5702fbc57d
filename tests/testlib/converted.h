// What the program writes for an image, as the tests expect it: the
// library's own conversion, encoded. Links the conversion library.
#pragma once

#include <optional>

#include "png_builder.h"

namespace quillmere::test {

// The bytes a fix leaves under the image's name; none where the conversion
// declines the image (too many colours, paletted already, not a PNG), which
// the fix then leaves as it is.
std::optional<Bytes> convertedBytes(const Bytes& png);

}  // namespace quillmere::test
