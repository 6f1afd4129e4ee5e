#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

// RFC 4648's test vectors, then bytes that are no text, each length's
// padding, and every value of a byte.
TEST(Base64, EncodesAndDecodesBack) {
  const struct {
    std::string data;
    std::string text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe", 3), "AP/+"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64(c.data), c.text) << c.text;
    EXPECT_EQ(DecodeBase64(c.text), c.data) << c.text;
  }
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  EXPECT_EQ(DecodeBase64(Base64(every)), every);
}

// What YAML's !!binary holds: the text in lines, indented, padded.
TEST(Base64, DecodingPassesOverSpacesAndLineBreaks) {
  EXPECT_EQ(DecodeBase64("Zm9v\n  YmFy\r\n"), "foobar");
  EXPECT_EQ(DecodeBase64(" Zm8 = "), "fo");
}

}  // namespace
}  // namespace base
