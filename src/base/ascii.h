// The small ASCII jobs: case, blanks, case-blind prefixes, hexadecimal
// digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// s with A-Z mapped to a-z; every other byte as it is.
std::string AsciiLower(std::string_view s);
// s without blanks and tabs (and, at its end, line breaks) around it.
std::string_view TrimBlanks(std::string_view s);
// Whether s starts with prefix, ASCII letters compared case-blind.
bool StartsWithNoCase(std::string_view s, std::string_view prefix);

// The last `digits` hexadecimal digits of value, lower or upper case
// (AppendHex(out, byte, 2) for a byte).
void AppendHex(std::string& out, uint32_t value, int digits, bool upper = false);
// The value of a hexadecimal digit, or -1.
int HexValue(char c);

}  // namespace base
