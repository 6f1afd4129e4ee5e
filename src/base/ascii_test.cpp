/*
 * Pins the edges of the ASCII helpers: bytes outside ASCII, empty results, and numbers wider or
 * narrower than the digits asked for.
 */
#include "base/ascii.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Ascii, CaseBlanksAndPrefixes) {
  EXPECT_EQ(AsciiLower("GZIP, Br \xC3\x89"), "gzip, br \xC3\x89");  // only A-Z change
  // Line breaks go only from the end, so the leading one in the second case stays; blanks alone
  // leave an empty view.
  const struct {
    const char* in;
    const char* out;
  } trims[] = {{" \t gzip \t\r\n", "gzip"}, {"\r\ngzip", "\r\ngzip"}, {" \t", ""}, {"a b", "a b"}};
  for (const auto& t : trims) EXPECT_EQ(TrimBlanks(t.in), t.out) << t.in;
  EXPECT_TRUE(StartsWithNoCase("Content-Length: 5", "content-length"));
  EXPECT_TRUE(StartsWithNoCase("x", ""));
  EXPECT_FALSE(StartsWithNoCase("gzi", "gzip"));
  // The last bytes differ only in bit 0x20, as ASCII cases do, so folding by that bit alone would
  // wrongly match them.
  EXPECT_FALSE(StartsWithNoCase("\xC3\x89", "\xC3\xA9"));
}

TEST(Ascii, HexadecimalDigits) {
  std::string out;
  AppendHex(out, 0xAB, 2);
  AppendHex(out, 0x1F, 4, /*upper=*/true);
  AppendHex(out, 0x12345, 2);  // the last digits only
  EXPECT_EQ(out, "ab001F45");
  const struct {
    char c;
    int value;
  } digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1}, {' ', -1}, {'\xC3', -1}};
  for (const auto& d : digits) EXPECT_EQ(HexValue(d.c), d.value) << d.c;
}

}  // namespace
}  // namespace base
