// UTF-8 decoding, Unicode case mapping, quoting of texts for messages, and
// the small ASCII jobs: case, blanks, hexadecimal digits, percent-escapes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Simple (one-to-one) lower-case mapping of every code point; ill-formed bytes
// become U+FFFD. ASCII-only input changes in A-Z alone.
std::string SimpleLower(std::string_view s);
char32_t LowerRune(char32_t r);
char32_t UpperRune(char32_t r);

// Unicode white space: tab, line feed, vertical tab, form feed, carriage
// return, space, U+0085, U+00A0 and the space separators.
bool IsSpace(char32_t r);
// s without white space at either end.
std::string TrimSpace(std::string_view s);
// s without white space at its end.
std::string TrimRightSpace(std::string_view s);

// Whether r is printable: a letter, mark, number, punctuation, symbol or the
// ASCII space.
bool IsPrint(char32_t r);

// The text in double quotes, with escapes for non-printable characters and
// ill-formed bytes (\a \b \f \n \r \t \v \\ \" \xNN \uNNNN \UNNNNNNNN).
std::string Quote(std::string_view s);
// A single character in single quotes, escaped the same way.
std::string QuoteRune(char32_t r);
// The words as a list in square brackets, separated by blanks; each word in
// back-quotes when it can stand there, else quoted as by Quote.
std::string QuoteList(const std::vector<std::string>& words);

// ---- ASCII ----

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

// Percent-encoding: every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~)
// as %XX with upper-case digits; with space_as_plus a blank becomes "+"
// (form encoding).
void AppendPercentEncoded(std::string& out, std::string_view s, bool space_as_plus = false);
// %XX sequences decoded; a "%" not followed by two hexadecimal digits stays.
std::string PercentDecoded(std::string_view s);

// ---- Integers ----

enum class NumberError { Syntax, Range };
// The value of `digits` in `base` (2 to 36; letters either case, no sign,
// no separators). Syntax: empty, or a byte that is no digit of the base;
// Range: more than 64 bits (reported at the first digit that overflows).
std::expected<uint64_t, NumberError> ParseMagnitude(std::string_view digits, unsigned base);
// A sign and a magnitude as a signed 64-bit value; none outside its range.
std::optional<int64_t> SignedValue(bool negative, uint64_t magnitude);

}  // namespace base

namespace base {

// Whether two keys are equal without regard to letter case, the way object
// keys are matched to record fields: ASCII letters compare case-blind, other
// characters through their lower- then upper-case mapping.
bool FoldEqual(std::string_view a, std::string_view b);

}  // namespace base
