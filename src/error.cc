/*
 * Builds an error's text on demand from its kind: kinds that carry a palette length get a sentence
 * with that number, no error gives an empty string, and the rest return their stored text.
 */
#include "quillmere/error.h"

#include <string>

namespace quillmere {

// Every message pattern of the outcome kinds lives here.
std::string Error::message() const {
  switch (kind_) {
    case ErrKind::None:
      return {};
    case ErrKind::ErrVeskCompatiblePNG:
      if (paletteLen_ == 256) {
        return "PNG is valid Vesk png with " + std::to_string(paletteLen_) + " colors.";
      }
      return "PNG is valid Vesk png with less than 256 colors in its palette. "
             "It has " +
             std::to_string(paletteLen_) + ".";
    case ErrKind::ErrVeskPaletteTooBig:
      return "Palette size is " + std::to_string(paletteLen_) + ", which is too big";
    // These leave the switch for text_ below; without a default label, compilers can warn when a
    // new kind is not handled.
    case ErrKind::Plain:
    case ErrKind::ErrVeskDecode:
    case ErrKind::ErrOutOfMemory:
      break;
  }
  return text_;
}

}  // namespace quillmere
