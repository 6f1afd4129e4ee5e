/*
 * Checks decoding, encoding and the reading of marked UTF-16 and UTF-32 against fixed bytes. The
 * decoding table serves DecodeRune and IsUtf8 at once, and encoding is checked by decoding its
 * result again. For marked text, MarkedText supplies the input in each width and byte order, and
 * the failing cases cut that input or append raw bytes to it.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include "support/marked_text.h"

namespace base {
namespace {

TEST(Utf8, DecodeTakesWellFormedSequencesOnly) {
  const struct {
    const char* name;
    std::string text;
    char32_t value;
    size_t width;
  } cases[] = {
      {"ASCII", "A", U'A', 1},
      {"two bytes", "\xC3\xA9", U'\u00E9', 2},
      {"three bytes", "\xE4\xB8\xAD", U'\u4E2D', 3},
      {"four bytes", "\xF0\x9F\x99\x82", U'\U0001F642', 4},
      {"highest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"stray continuation", "\x80", kReplacementChar, 1},
      {"overlong two bytes", "\xC0\xAF", kReplacementChar, 1},
      {"overlong three bytes", "\xE0\x80\xAF", kReplacementChar, 1},
      {"surrogate", "\xED\xA0\x80", kReplacementChar, 1},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", kReplacementChar, 1},
      {"cut short", "\xE4\xB8", kReplacementChar, 1},
      {"U+FFFD as such", "\xEF\xBF\xBD", kReplacementChar, 3},
  };
  for (const auto& c : cases) {
    Rune r = DecodeRune(c.text, 0);
    EXPECT_EQ(r.value, c.value) << c.name;
    EXPECT_EQ(r.width, c.width) << c.name;
    // The first part tells a failed byte from U+FFFD as such, which is three bytes wide. The
    // second asks that the one decoded sequence is the whole text, so IsUtf8 has nothing left to
    // judge.
    const bool well_formed = !(c.value == kReplacementChar && c.width == 1) && c.width == c.text.size();
    EXPECT_EQ(IsUtf8(c.text), well_formed) << c.name;
  }
}

TEST(Utf8, EncodeReadsBack) {
  // The values lie on both sides of each change in length: 0x7F takes one byte and 0x80 two, 0x7FF
  // two and 0x800 three, 0xFFFF three and 0x10000 four.
  for (char32_t r : {char32_t{0}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800}, char32_t{0xFFFF},
                     char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string s;
    AppendUtf8(s, r);
    Rune back = DecodeRune(s, 0);
    EXPECT_EQ(back.value, r);
    EXPECT_EQ(back.width, s.size());
  }
  EXPECT_TRUE(IsUtf8(""));
  // The ill-formed byte comes last, so the check must read to the end to find it.
  EXPECT_FALSE(IsUtf8("ok\xFF"));
}

using testsupport::MarkedText;

TEST(Utf8OfMarkedText, ReadsUtf16And32ByTheirMark) {
  // U+1F642 needs a surrogate pair in UTF-16, while the other characters take one unit each.
  const std::u32string text = U"k\u00e9y-\u4e2d-\U0001F642\r\n";
  const std::string utf8 = "k\xc3\xa9y-\xe4\xb8\xad-\xf0\x9f\x99\x82\r\n";
  // Two widths and two byte orders reach all four entries of the table of marks.
  for (int width : {2, 4}) {
    for (bool big_endian : {false, true}) {
      EXPECT_EQ(Utf8OfMarkedText(MarkedText(text, width, big_endian)), utf8) << width << big_endian;
      // With the mark alone there are no units to read, and the result is an empty text, not an
      // error.
      EXPECT_EQ(Utf8OfMarkedText(MarkedText(U"", width, big_endian)), "") << width << big_endian;
    }
  }
  // Without a mark, whatever it holds, as it is.
  for (const std::string& plain : {std::string("a: b\n"),
                                   std::string("\xEF\xBB\xBF"
                                               "a\xFF"),
                                   std::string()})
    EXPECT_EQ(Utf8OfMarkedText(plain), plain);
}

TEST(Utf8OfMarkedText, RefusesUnitsThatMakeNoText) {
  // Two bytes of mark and two units make 6 bytes. Dropping the last leaves 3 after the mark, which
  // is no multiple of 2. The UTF-32 case below keeps 10 bytes, of which 6 follow the mark, no
  // multiple of 4.
  const std::string utf16 = MarkedText(U"ab", 2, false);
  const struct {
    const char* name;
    // Raw units are appended with an explicit length because they contain zero bytes, at which a
    // plain literal would end.
    std::string text;
    MarkedTextError error;
  } cases[] = {
      {"UTF-16 cut", utf16.substr(0, utf16.size() - 1), MarkedTextError::kCutCharacter},
      {"UTF-32 cut", MarkedText(U"ab", 4, true).substr(0, 10), MarkedTextError::kCutCharacter},
      {"lone high surrogate", MarkedText(U"a", 2, false) + std::string("\x00\xD8\x41\x00", 4),
       MarkedTextError::kNotUnicode},
      {"high surrogate last", MarkedText(U"a", 2, true) + std::string("\xD8\x00", 2), MarkedTextError::kNotUnicode},
      {"lone low surrogate", MarkedText(U"", 2, false) + std::string("\x00\xDC", 2), MarkedTextError::kNotUnicode},
      {"surrogate in UTF-32", MarkedText(U"", 4, false) + std::string("\x00\xD8\x00\x00", 4),
       MarkedTextError::kNotUnicode},
      {"beyond U+10FFFF", MarkedText(U"", 4, true) + std::string("\x00\x11\x00\x00", 4), MarkedTextError::kNotUnicode},
  };
  for (const auto& c : cases) {
    auto got = Utf8OfMarkedText(c.text);
    // ASSERT leaves the test here on a value, since error() may be called only when there is none.
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace base
