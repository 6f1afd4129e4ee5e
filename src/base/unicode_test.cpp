#include "base/unicode.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Unicode, SimpleLowerMapsOneToOne) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"ABC xyz 123", "abc xyz 123"},
      {"\xC4\xB0", "i"},                         // capital I with dot: plain i, no combining dot
      {"\xE2\x84\xAA", "k"},                     // Kelvin sign
      {"\xE1\xBA\x9E", "\xC3\x9F"},              // capital sharp s
      {"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x83"},  // sigma, never the final form
      {"\xC8\xBA", "\xE2\xB1\xA5"},              // two bytes become three
      {"\xE9\x83\xA8", "\xE9\x83\xA8"},          // no mapping
      {"A\xFF", "a\xEF\xBF\xBD"},                // an ill-formed byte becomes U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(SimpleLower(c.in), c.out) << c.in;
  EXPECT_EQ(UpperRune(U'\u00E9'), U'\u00C9');
}

TEST(Unicode, WhiteSpaceAndTrimming) {
  const struct {
    const char* in;
    const char* trimmed;
    const char* right_trimmed;
  } cases[] = {
      {" \t\r\n key \v\f", "key", " \t\r\n key"},
      {"\xC2\xA0key\xC2\x85", "key", "\xC2\xA0key"},                    // U+00A0, U+0085
      {"\xE3\x80\x80k e y\xE2\x80\x8A", "k e y", "\xE3\x80\x80k e y"},  // U+3000, U+200A
      {"\xE2\x80\x8Bkey", "\xE2\x80\x8Bkey", "\xE2\x80\x8Bkey"},        // U+200B is no space
      {"\xFF ", "\xFF", "\xFF"},                                        // an ill-formed byte is no space
      {" \t ", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.trimmed) << c.in;
    EXPECT_EQ(TrimRightSpace(c.in), c.right_trimmed) << c.in;
  }
}

TEST(Unicode, Printable) {
  for (char32_t r : {U' ', U'a', U'~', U'\u00E9', U'\u4E2D', U'\U0001F642', U'\u0301'})
    EXPECT_TRUE(IsPrint(r)) << static_cast<uint32_t>(r);
  for (char32_t r : {U'\t', U'\x7F', U'\u0085', U'\u00A0', U'\u200B', U'\u2028', U'\uFEFF', U'\uE000'})
    EXPECT_FALSE(IsPrint(r)) << static_cast<uint32_t>(r);
}

}  // namespace
}  // namespace base
