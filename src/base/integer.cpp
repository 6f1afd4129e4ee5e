/*
 * Turns digits into a 64-bit magnitude, then a sign and magnitude into a signed value, testing the
 * range before each step that could overflow.
 */
#include "base/integer.h"

namespace base {

std::expected<uint64_t, NumberError> ParseMagnitude(std::string_view digits, unsigned base) {
  if (digits.empty()) return std::unexpected(NumberError::Syntax);
  uint64_t n = 0;
  for (char c : digits) {
    unsigned d;
    // Setting bit 0x20 lowers ASCII letters: 'F' (0x46) becomes 'f' (0x66), digit 15.
    char lower = static_cast<char>(c | 0x20);
    if (c >= '0' && c <= '9') d = unsigned(c - '0');
    else if (lower >= 'a' && lower <= 'z') d = unsigned(lower - 'a' + 10);
    else return std::unexpected(NumberError::Syntax);
    if (d >= base) return std::unexpected(NumberError::Syntax);
    // Tested before multiplying, which would wrap silently: in base 10, n = 1844674407370955161
    // still takes a 5 but not a 6.
    if (n > (UINT64_MAX - d) / base) return std::unexpected(NumberError::Range);
    n = n * base + d;
  }
  return n;
}

std::optional<int64_t> SignedValue(bool negative, uint64_t magnitude) {
  constexpr uint64_t kLimit = uint64_t(1) << 63;
  if (negative ? magnitude > kLimit : magnitude >= kLimit) return std::nullopt;
  // 2^63 doesn't fit a positive int64_t, so it can't be cast and then negated like the others.
  if (negative) return magnitude == kLimit ? INT64_MIN : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

}  // namespace base
