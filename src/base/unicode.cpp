/*
 * Lower-cases text, trims white space and tells printable characters, one code point at a time.
 * Strings are walked with DecodeRune, whose width is at least one byte, so the loops end on
 * ill-formed input too. ASCII case and printability are settled by plain comparisons and the rest
 * by utf8proc's tables, while white space has its own list here. Nothing is kept between calls.
 */
#include "base/unicode.h"

#include <utf8proc.h>

#include <utility>

#include "base/utf8.h"

namespace base {

char32_t LowerRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

char32_t UpperRune(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
}

std::string SimpleLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool ascii = true;
  // A single byte of 0x80 or more sends the whole string down the decoding path; pure ASCII skips
  // the decoder and keeps its length.
  for (unsigned char c : s) ascii &= c < 0x80;
  if (ascii) {
    for (char c : s) out += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    return out;
  }
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    // The result can outgrow the reserved size: U+023A takes two bytes and its lower case three,
    // and an ill-formed byte becomes the three bytes of U+FFFD.
    AppendUtf8(out, LowerRune(r.value));
    i += r.width;
  }
  return out;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return r >= 0x2000 && r <= 0x200A;
  }
}

namespace {

// The bounds of s without white space at its ends; an ill-formed byte is no
// white space.
std::pair<size_t, size_t> SpaceBounds(std::string_view s) {
  // begin equal to s.size() means that no character to keep has been seen yet, as the offset of a
  // kept one is smaller.
  size_t begin = s.size(), end = 0;
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    bool ill_formed = r.width == 1 && r.value == kReplacementChar;
    if (ill_formed || !IsSpace(r.value)) {
      if (begin == s.size()) begin = i;
      // end moves past each kept character, so inner spaces stay: " a b " gives begin 1 and end 4.
      end = i + r.width;
    }
    i += r.width;
  }
  if (begin == s.size()) begin = end = 0;
  return {begin, end};
}

}  // namespace

std::string TrimSpace(std::string_view s) {
  auto [begin, end] = SpaceBounds(s);
  return std::string(s.substr(begin, end - begin));
}

std::string TrimRightSpace(std::string_view s) { return std::string(s.substr(0, SpaceBounds(s).second)); }

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  // The separator categories are not listed, so U+00A0 and U+2028 are not printable although
  // U+0020 is.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO: return true;
    default: return false;
  }
}

}  // namespace base
