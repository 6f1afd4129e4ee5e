// UTF-8: decoding one code point at a time, encoding, and checking a text.
#pragma once

#include <cstddef>
#include <expected>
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

// A byte stream written in pieces, each cut so that it does not end inside a
// UTF-8 character (a console shows each half of a cut character as U+FFFD):
// Take returns what may go out now, holding back the first bytes of a
// well-formed character that the piece ends in; Rest returns what is held,
// for the end. Every byte goes out once, in order, as it came.
class Utf8Carry {
 public:
  std::string Take(std::string_view piece);
  std::string Rest();

 private:
  std::string held_;
};

// A text in UTF-16 or UTF-32 with a byte order mark (what Windows
// PowerShell 5.1 writes), as UTF-8 without the mark; a text without such a
// mark as it is. Fails on units that make no text: a unit cut by the end
// (kCutCharacter), a lone surrogate or a value beyond U+10FFFF
// (kNotUnicode).
enum class MarkedTextError { kCutCharacter, kNotUnicode };
std::expected<std::string, MarkedTextError> Utf8OfMarkedText(std::string_view text);

}  // namespace base
