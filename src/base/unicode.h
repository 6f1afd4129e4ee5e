// Unicode character data: the simple case mappings, white space and
// printable characters (from utf8proc's tables).
#pragma once

#include <string>
#include <string_view>

namespace base {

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

}  // namespace base
