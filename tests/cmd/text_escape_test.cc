/*
 * Checks two ways of making arbitrary bytes fit to show. printable escapes control characters and
 * leaves the rest alone, while quote adds double quotes and also escapes quotes, backslashes,
 * unprintable code points and invalid UTF-8. Each test runs a table of inputs against exact
 * expected text.
 */
#include "text_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere {
namespace {

TEST(TextEscapeTest, PrintableWritesControlCharactersAsEscapes) {
  // The fields are std::string so that an embedded zero byte survives: "nul\0end" is given its
  // length, 3 + 1 + 3 = 7, or it would end at "nul".
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"Charset/hero.png", "Charset/hero.png"},
      {"a\nConverted file to 8-bit PNG: forged.png", "a\\nConverted file to 8-bit PNG: forged.png"},
      {"tab\there", "tab\\there"},
      {"cr\rbell\aesc\x1b[31m", "cr\\x0dbell\\x07esc\\x1b[31m"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      // Everything else as it is: backslashes, spaces, UTF-8, bytes that are
      // no UTF-8.
      {"C:\\ゲーム 制作\\Charset\\主人公.png", "C:\\ゲーム 制作\\Charset\\主人公.png"},
      {"\x80\xff", "\x80\xff"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.shown;
}

TEST(TextEscapeTest, QuoteEscapesQuotesControlsAndInvalidUtf8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"maybe", R"("maybe")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x98\x80\""},
      {"\xc2\x85\xc2\xa0\xc2\xad", R"("\u0085\u00a0\u00ad")"},  // C1 control, nbsp, soft hyphen
      {"\xe2\x80\x8b\xef\xbb\xbf", R"("\u200b\ufeff")"},        // format characters
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                     // U+FFFD itself is printable
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xff", R"("\xff")"},
      {"\xc3", R"("\xc3")"},                          // cut-off sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong "/"
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // a surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace quillmere
