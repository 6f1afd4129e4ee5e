// UTF-8: decoding one code point at a time, encoding, and checking a text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

constexpr char32_t kReplacementChar = 0xFFFD;

struct Rune {
  char32_t value;  // kReplacementChar for a byte that is not well-formed UTF-8
  size_t width;    // bytes consumed: 1 for an ill-formed byte
};

// Decodes the code point starting at s[pos]. Ill-formed input (stray
// continuation, truncated or overlong sequence, surrogate, > U+10FFFF)
// consumes exactly one byte and yields U+FFFD.
Rune DecodeRune(std::string_view s, size_t pos);
void AppendUtf8(std::string& out, char32_t r);
// Whether every byte of s is part of a well-formed UTF-8 sequence.
bool IsUtf8(std::string_view s);

}  // namespace base
