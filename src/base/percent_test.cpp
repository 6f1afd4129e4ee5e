/*
 * Checks both directions of percent-encoding against tables, including a NUL, a byte that is no
 * UTF-8, and broken escapes.
 */
#include "base/percent.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Percent, EncodesAllButTheUnreservedBytes) {
  const struct {
    std::string in;
    bool space_as_plus;
    const char* out;
  } cases[] = {
      {"AZaz09-._~", false, "AZaz09-._~"},
      {"a b+c&d=e", true, "a+b%2Bc%26d%3De"},
      {"a b", false, "a%20b"},
      {"{\"k\":\"中\"}", true, "%7B%22k%22%3A%22%E4%B8%AD%22%7D"},
      {std::string("\0\xff/", 3), false, "%00%FF%2F"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendPercentEncoded(out, c.in, c.space_as_plus);
    EXPECT_EQ(out, c.out) << c.in;
    // Decoding leaves "+" alone, so form encoding doesn't round-trip: a blank sent as "+" would
    // come back as "+".
    if (!c.space_as_plus) {
      EXPECT_EQ(PercentDecoded(out), c.in);
    }
  }
}

// Incomplete or non-hexadecimal escapes pass through unchanged, and decoding happens just once.
TEST(Percent, DecodesOnlyWholeEscapes) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"p%40ss%3a", "p@ss:"}, {"100%", "100%"}, {"%4", "%4"}, {"%zz%41", "%zzA"}, {"a+b", "a+b"}, {"%2525", "%25"},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentDecoded(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace base
