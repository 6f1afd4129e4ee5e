/*
 * Checks digit parsing and sign handling at the edges of their ranges: the largest value that
 * fits, and the first that doesn't.
 */
#include "base/integer.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// Worked values: "777" in base 8 is 7*64 + 7*8 + 7 = 511, and "zz" in base 36 is 35*36 + 35 =
// 1295.
TEST(Integer, MagnitudeInABase) {
  const struct {
    const char* digits;
    unsigned base;
    std::expected<uint64_t, NumberError> value;
  } cases[] = {
      {"0", 10, 0},
      {"18446744073709551615", 10, UINT64_MAX},
      {"18446744073709551616", 10, std::unexpected(NumberError::Range)},
      {"ffffFFFFffffFFFF", 16, UINT64_MAX},
      {"10000000000000000", 16, std::unexpected(NumberError::Range)},
      {"777", 8, 511},
      {"8", 8, std::unexpected(NumberError::Syntax)},
      {"1010", 2, 10},
      {"zz", 36, 1295},
      {"", 10, std::unexpected(NumberError::Syntax)},
      {"-1", 10, std::unexpected(NumberError::Syntax)},
      {"1_000", 10, std::unexpected(NumberError::Syntax)},
  };
  // Comparing std::expected objects tells the errors apart too: Syntax where Range is due fails
  // the case.
  for (const auto& c : cases) EXPECT_EQ(ParseMagnitude(c.digits, c.base), c.value) << c.digits << " in " << c.base;
}

// The range is lopsided: a magnitude of 2^63 is refused as positive, yet is INT64_MIN as negative.
TEST(Integer, SignedRange) {
  const uint64_t limit = uint64_t{1} << 63;
  EXPECT_EQ(SignedValue(false, limit - 1), INT64_MAX);
  EXPECT_EQ(SignedValue(false, limit), std::nullopt);
  EXPECT_EQ(SignedValue(true, limit), INT64_MIN);
  EXPECT_EQ(SignedValue(true, limit + 1), std::nullopt);
  EXPECT_EQ(SignedValue(true, 0), 0);
  EXPECT_EQ(SignedValue(true, 5), -5);
}

}  // namespace
}  // namespace base
