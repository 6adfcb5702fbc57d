/*
 * Pins down what callers can read from an error value: its kind, its truth value, its exact
 * message, and the palette length or pixel it may carry.
 */
#include "quillmere/error.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

// The palette wording depends on the count: 256 gives "with 256 colors.", while 17 takes the "less
// than 256" form and states the number.
TEST(ErrorTest, MessagesOfEachKind) {
  struct Case {
    Error err;
    ErrKind kind;
    const char* message;
  } cases[] = {
      {Error(), ErrKind::None, ""},
      {Error::plain("zlib: invalid header"), ErrKind::Plain, "zlib: invalid header"},
      {Error::veskDecode(Error::plain("png: invalid format: not a PNG file")),
       ErrKind::ErrVeskDecode, "png: invalid format: not a PNG file"},
      {Error::veskCompatiblePNG(256), ErrKind::ErrVeskCompatiblePNG,
       "PNG is valid Vesk png with 256 colors."},
      {Error::veskCompatiblePNG(17), ErrKind::ErrVeskCompatiblePNG,
       "PNG is valid Vesk png with less than 256 colors in its palette. It has 17."},
      {Error::veskPaletteTooBig(40000), ErrKind::ErrVeskPaletteTooBig,
       "Palette size is 40000, which is too big"},
      {Error::ofCallerKind(callerKind(0), "open a.png: No such file or directory"), callerKind(0),
       "open a.png: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.err.kind(), c.kind);
    // Only kind None converts to false, so a plain truth test tells failure from success.
    EXPECT_EQ(bool(c.err), c.kind != ErrKind::None);
    EXPECT_EQ(c.err.message(), c.message);
  }
  // The count must also be readable as a number, not just as message text.
  EXPECT_EQ(Error::veskPaletteTooBig(257).PaletteLen(), 257);
  EXPECT_EQ(Error::veskCompatiblePNG(41).PaletteLen(), 41);
}

// The check's error keeps its pixel under a caller's kind, which callers
// give it to tell the image's refusal from a failed step.
TEST(ErrorTest, APixelErrorKeepsItsPixelUnderACallersKind) {
  const UnstorablePixel pixel{96, 30, UnstorablePixel::Why::PartlyTransparent};
  // The pixel is attached first and the kind replaced afterwards, the step that could drop it.
  const Error err = Error::plainAt("at 96x30", pixel).withCallerKind(callerKind(2));
  EXPECT_TRUE(err.is(callerKind(2)));
  EXPECT_EQ(err.message(), "at 96x30");
  // Must be an ASSERT: the lines below dereference the result.
  ASSERT_TRUE(err.unstorablePixel());
  EXPECT_EQ(err.unstorablePixel()->x, 96);
  EXPECT_EQ(err.unstorablePixel()->y, 30);
  EXPECT_EQ(err.unstorablePixel()->why, UnstorablePixel::Why::PartlyTransparent);
  EXPECT_FALSE(Error::plain("zlib: invalid header").unstorablePixel());
}

}  // namespace
}  // namespace quillmere
