// Errors are values: every fallible call returns an Error (or a Result<T>)
// and never throws across the library's interface.
#pragma once

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace quillmere {

// The kinds that callers tell apart. Every other failure is Plain: only its
// message matters.
enum class ErrKind : uint8_t {
  None,  // no error
  Plain,
  // The PNG decoder refused the bytes; the message is the decoder's.
  ErrVeskDecode,
  // The file already is a paletted PNG; PaletteLen() is its entry count.
  ErrVeskCompatiblePNG,
  // More than 256 distinct colours; PaletteLen() is the full count.
  ErrVeskPaletteTooBig,
  // Memory ran out for the image, at whatever step: the file itself may be
  // sound. The message names what could not be had.
  ErrOutOfMemory,
};

// The kinds from kFirstCallerKind on are left to the library's callers, which
// name their own there (callerKind(0), callerKind(1), ...): one error type
// for all, no hierarchy. The library makes none of them; such an error's
// message is the text it was made with.
inline constexpr uint8_t kFirstCallerKind = 128;
constexpr ErrKind callerKind(uint8_t n) {
  assert(n < 256 - kFirstCallerKind);
  return ErrKind(kFirstCallerKind + n);
}

// A pixel that the conversion's check found an 8-bit palette cannot hold
// exactly, and what of it 8 bits cannot store, so that a caller can say what
// would make the image convert.
struct UnstorablePixel {
  enum class Why : uint8_t {
    // Neither of the two below: an opaque 8-bit colour, which no conversion
    // refuses.
    Other,
    // A 16-bit sample that is not a multiple of 257: it needs more than 8 bits.
    SixteenBitSample,
    // Partly transparent: a colour at that alpha whose 8-bit forms do not
    // read back alike, or one of more than 256 such stored colours.
    PartlyTransparent,
  };
  int32_t x = 0;
  int32_t y = 0;
  Why why = Why::Other;
};

class [[nodiscard]] Error {
 public:
  // No error.
  Error() = default;

  static Error plain(std::string text) { return Error(ErrKind::Plain, std::move(text), 0); }
  static Error veskDecode(const Error& decoderError) {
    return Error(ErrKind::ErrVeskDecode, decoderError.message(), 0);
  }
  static Error veskCompatiblePNG(int64_t paletteLen) {
    return Error(ErrKind::ErrVeskCompatiblePNG, {}, paletteLen);
  }
  static Error veskPaletteTooBig(int64_t paletteLen) {
    return Error(ErrKind::ErrVeskPaletteTooBig, {}, paletteLen);
  }
  // The check's plain error at a pixel: text, with the pixel it names.
  static Error plainAt(std::string text, UnstorablePixel pixel) {
    Error err(ErrKind::Plain, std::move(text), 0);
    err.pixel_ = pixel;
    return err;
  }
  static Error outOfMemory(std::string text) {
    return Error(ErrKind::ErrOutOfMemory, std::move(text), 0);
  }
  // An error of one of the callers' own kinds (callerKind).
  static Error ofCallerKind(ErrKind kind, std::string text) {
    assert(uint8_t(kind) >= kFirstCallerKind && "the library's own kinds have their own makers");
    return Error(kind, std::move(text), 0);
  }
  // The same error under one of the callers' own kinds, its message and its
  // pixel kept.
  Error withCallerKind(ErrKind kind) const {
    Error err = ofCallerKind(kind, message());
    err.pixel_ = pixel_;
    return err;
  }

  explicit operator bool() const { return kind_ != ErrKind::None; }
  ErrKind kind() const { return kind_; }
  bool is(ErrKind kind) const { return kind_ == kind; }

  // The message text, formed when it is asked for. Empty for no error.
  std::string message() const;

  // The count held by ErrVeskCompatiblePNG and ErrVeskPaletteTooBig.
  int64_t PaletteLen() const { return paletteLen_; }

  // The pixel the check's error names (plainAt), else none.
  const std::optional<UnstorablePixel>& unstorablePixel() const { return pixel_; }

 private:
  Error(ErrKind kind, std::string text, int64_t paletteLen)
      : kind_(kind), text_(std::move(text)), paletteLen_(paletteLen) {}

  ErrKind kind_ = ErrKind::None;
  std::string text_;
  int64_t paletteLen_ = 0;
  std::optional<UnstorablePixel> pixel_;
};

// Exactly one of a value or an error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}     // NOLINT: implicit on purpose
  Result(Error error) : error_(std::move(error)) {  // NOLINT
    assert(error_ && "a Result made from an Error needs an actual error");
  }

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }

  const Error& error() const { return error_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace quillmere
