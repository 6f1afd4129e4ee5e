// Integer syntax shared by the flag parser and the envelope's code: digits
// in a base, and a sign.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace base {

enum class NumberError { Syntax, Range };
// The value of `digits` in `base` (2 to 36; letters either case, no sign,
// no separators). Syntax: empty, or a byte that is no digit of the base;
// Range: more than 64 bits (reported at the first digit that overflows).
std::expected<uint64_t, NumberError> ParseMagnitude(std::string_view digits, unsigned base);
// A sign and a magnitude as a signed 64-bit value; none outside its range.
std::optional<int64_t> SignedValue(bool negative, uint64_t magnitude);

}  // namespace base
