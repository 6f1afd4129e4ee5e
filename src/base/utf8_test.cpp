#include "base/utf8.h"

#include <gtest/gtest.h>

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
    const bool well_formed = !(c.value == kReplacementChar && c.width == 1) && c.width == c.text.size();
    EXPECT_EQ(IsUtf8(c.text), well_formed) << c.name;
  }
}

TEST(Utf8, EncodeReadsBack) {
  for (char32_t r : {char32_t{0}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800}, char32_t{0xFFFF},
                     char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string s;
    AppendUtf8(s, r);
    Rune back = DecodeRune(s, 0);
    EXPECT_EQ(back.value, r);
    EXPECT_EQ(back.width, s.size());
  }
  EXPECT_TRUE(IsUtf8(""));
  EXPECT_FALSE(IsUtf8("ok\xFF"));
}

}  // namespace
}  // namespace base
