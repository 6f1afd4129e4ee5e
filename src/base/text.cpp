/*
 * Decodes and encodes UTF-8 and builds case mapping, trimming and quoting on top, next to helpers
 * that work on plain bytes and on numbers. Loops over text call DecodeRune at a position and move
 * on by the width it returns, which is at least 1, so they always reach the end. An ill-formed
 * byte comes back as kReplacementChar with width 1, while a real U+FFFD in the text has width 3;
 * the quoting code tells them apart that way. Only Utf8Carry keeps state between calls.
 */
#include "base/text.h"

#include <utf8proc.h>

namespace base {

Rune DecodeRune(std::string_view s, size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  size_t n = s.size() - pos;
  // Read without a check, so pos must be less than s.size().
  unsigned char c0 = p[0];
  if (c0 < 0x80) return {c0, 1};
  // The bounds test comes first, so a sequence cut off at the end of s is rejected without reading
  // past it.
  auto cont = [&](size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII characters.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (cont(1)) return {char32_t(c0 & 0x1F) << 6 | (p[1] & 0x3F), 2};
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (cont(1) && cont(2)) {
      // For example E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC, the euro sign.
      char32_t r = char32_t(c0 & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
      // Rejects overlong forms (E0 80 80 would give 0) and surrogates (ED A0 80 would give
      // 0xD800).
      if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) return {r, 3};
    }
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (cont(1) && cont(2) && cont(3)) {
      char32_t r = char32_t(c0 & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 |
                   char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
      if (r >= 0x10000 && r <= 0x10FFFF) return {r, 4};
    }
  }
  return {kReplacementChar, 1};
}

// Expects a code point up to U+10FFFF that is no surrogate; nothing here checks it. U+00E9, for
// example, becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
void AppendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += char(r);
  } else if (r < 0x800) {
    out += char(0xC0 | (r >> 6));
    out += char(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += char(0xE0 | (r >> 12));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  } else {
    out += char(0xF0 | (r >> 18));
    out += char(0x80 | ((r >> 12) & 0x3F));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  }
}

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
  for (unsigned char c : s) ascii &= c < 0x80;
  // ASCII maps byte for byte, so the decoding below can be skipped.
  if (ascii) {
    for (char c : s) out += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    return out;
  }
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    AppendUtf8(out, LowerRune(r.value));
    i += r.width;
  }
  return out;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

namespace {

// The bounds of s without white space at its ends; an ill-formed byte is no
// white space.
std::pair<size_t, size_t> SpaceBounds(std::string_view s) {
  // begin == s.size() means that nothing but white space has been seen yet. For "  a b " begin
  // becomes 2 at the "a", and end moves to 3 and then to 5.
  size_t begin = s.size(), end = 0;
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    bool ill_formed = r.width == 1 && r.value == kReplacementChar;
    if (ill_formed || !IsSpace(r.value)) {
      if (begin == s.size()) begin = i;
      end = i + r.width;
    }
    i += r.width;
  }
  // Empty or all-white text gives {0, 0}, so both trim functions return an empty string.
  if (begin == s.size()) begin = end = 0;
  return {begin, end};
}

}  // namespace

std::string TrimSpace(std::string_view s) {
  auto [begin, end] = SpaceBounds(s);
  return std::string(s.substr(begin, end - begin));
}

std::string TrimRightSpace(std::string_view s) {
  return std::string(s.substr(0, SpaceBounds(s).second));
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

namespace {

// Appends r escaped for a quoted literal delimited by `quote`.
void AppendEscapedRune(std::string& out, char32_t r, char quote) {
  // Comes before the IsPrint test: the quote and the backslash are printable and would otherwise
  // go out bare.
  if (r == char32_t(quote) || r == '\\') {
    out += '\\';
    out += char(r);
    return;
  }
  if (IsPrint(r)) {
    AppendUtf8(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < 0x20 || r == 0x7F) {
    out += "\\x";
    AppendHex(out, r, 2);
  } else if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    out += "\\ufffd";
  } else if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

// Nothing can be escaped between back-quotes, so a text with a back-quote, a control character
// other than tab, an ill-formed byte or U+FEFF has to go through Quote instead.
bool CanBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    i += r.width;
    if (r.width > 1) {
      if (r.value == 0xFEFF) return false;
      continue;
    }
    // Only characters of width 1 get here, so this is an ill-formed byte and not a U+FFFD that
    // stands in the text.
    if (r.value == kReplacementChar) return false;
    if ((r.value < ' ' && r.value != '\t') || r.value == '`' || r.value == 0x7F) return false;
  }
  return true;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    if (r.width == 1 && r.value == kReplacementChar) {
      out += "\\x";
      // Takes the byte from s, since r holds only the replacement character: a byte 0xFF comes out
      // as \xff.
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
    } else {
      AppendEscapedRune(out, r.value, '"');
    }
    i += r.width;
  }
  out += '"';
  return out;
}

std::string QuoteRune(char32_t r) {
  std::string out = "'";
  AppendEscapedRune(out, r, '\'');
  out += '\'';
  return out;
}

std::string QuoteList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    // An empty word passes too and shows as a pair of back-quotes.
    if (CanBackquote(words[i])) {
      out += '`';
      out += words[i];
      out += '`';
    } else {
      out += Quote(words[i]);
    }
  }
  out += ']';
  return out;
}

}  // namespace base

namespace base {

namespace {

std::u32string Folded(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    i += r.width;
    // Lower-casing first brings together characters that upper-casing alone keeps apart: the
    // Kelvin sign U+212A becomes "k" and then "K", the same as an ASCII "k".
    out += r.value < 0x80 ? UpperRune(r.value) : UpperRune(LowerRune(r.value));
  }
  return out;
}

}  // namespace

bool FoldEqual(std::string_view a, std::string_view b) { return Folded(a) == Folded(b); }

}  // namespace base

namespace base {

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The result is a view into the caller's text and is valid only as long as that text is.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

void AppendHex(std::string& out, uint32_t value, int digits, bool upper) {
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Runs from the highest requested digit to the lowest, so higher digits of value are dropped and
  // missing ones come out as 0. digits must be at most 8, or the shift would reach the width of
  // value.
  for (int i = digits - 1; i >= 0; --i) out += hex[(value >> (4 * i)) & 0xF];
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendPercentEncoded(std::string& out, std::string_view s, bool space_as_plus) {
  // Works on single bytes, so a character of several bytes becomes several escapes: U+00E9 gives
  // %C3%A9.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ' && space_as_plus) {
      out += '+';
    } else {
      out += '%';
      AppendHex(out, c, 2, /*upper=*/true);
    }
  }
}

namespace {

// How many bytes at the end of s begin a well-formed UTF-8 character that
// they do not finish (0 to 3).
size_t IncompleteTail(std::string_view s) {
  // Steps back from the end to the nearest byte that is no continuation byte. For "a" E2 82 the
  // byte 82 is passed over, then E2 at k = 2 needs 3 bytes, so the answer is 2.
  for (size_t k = 1; k <= 3 && k <= s.size(); ++k) {
    auto lead = static_cast<unsigned char>(s[s.size() - k]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: the lead is further back
    size_t need = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (need <= k) return 0;  // a whole character, or no lead byte
    for (size_t i = 1; i < k; ++i) {
      auto c = static_cast<unsigned char>(s[s.size() - k + i]);
      // Only the byte right after the lead can have a narrower range. A byte outside it means that
      // no later input can complete the character, so there is no point in holding it back.
      unsigned char low = 0x80, high = 0xBF;
      if (i == 1 && lead == 0xE0) low = 0xA0;   // no overlong forms
      if (i == 1 && lead == 0xED) high = 0x9F;  // no surrogates
      if (i == 1 && lead == 0xF0) low = 0x90;
      if (i == 1 && lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
      if (c < low || c > high) return 0;
    }
    return k;
  }
  // Reached when s is empty or its last bytes, up to three, are all continuation bytes, as at the
  // end of a complete four-byte character.
  return 0;
}

}  // namespace

std::string Utf8Carry::Take(std::string_view piece) {
  // A moved-from string has no specified content, hence the clear that follows.
  std::string out = std::move(held_);
  held_.clear();
  out.append(piece);
  // Measured on the joined text, because a piece may bring just the middle of a character. With E2
  // 82 and then AC, the first call returns nothing and holds two bytes, and the second returns all
  // three.
  size_t tail = IncompleteTail(out);
  held_ = out.substr(out.size() - tail);
  out.resize(out.size() - tail);
  return out;
}

// Meant for the end of the stream: the bytes come out as they are, even though their character is
// unfinished.
std::string Utf8Carry::Rest() {
  std::string out = std::move(held_);
  held_.clear();
  return out;
}

std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside s, so a "%4" at the end stays as it is. "%41" gives 4 * 16 + 1 =
    // 65, an "A".
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      // The loop's own step passes the third character. Decoded output is not looked at again, so
      // "%2541" becomes "%41".
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace base

namespace base {

std::expected<uint64_t, NumberError> ParseMagnitude(std::string_view digits, unsigned base) {
  if (digits.empty()) return std::unexpected(NumberError::Syntax);
  uint64_t n = 0;
  for (char c : digits) {
    unsigned d;
    // Setting this bit turns an upper-case ASCII letter into its lower-case form.
    char lower = static_cast<char>(c | 0x20);
    if (c >= '0' && c <= '9') d = unsigned(c - '0');
    else if (lower >= 'a' && lower <= 'z') d = unsigned(lower - 'a' + 10);
    else return std::unexpected(NumberError::Syntax);
    if (d >= base) return std::unexpected(NumberError::Syntax);
    // Tested before multiplying, as the product itself could wrap around. In base 10, after
    // 1844674407370955161 a digit 5 still fits and gives UINT64_MAX, while a 6 is out of range.
    if (n > (UINT64_MAX - d) / base) return std::unexpected(NumberError::Range);
    n = n * base + d;
  }
  return n;
}

std::optional<int64_t> SignedValue(bool negative, uint64_t magnitude) {
  constexpr uint64_t kLimit = uint64_t(1) << 63;
  // The negative side reaches one further: a magnitude of 2^63 is valid only with a minus sign.
  if (negative ? magnitude > kLimit : magnitude >= kLimit) return std::nullopt;
  // 2^63 does not fit in int64_t, so it can't be converted first and then negated like the smaller
  // magnitudes.
  if (negative) return magnitude == kLimit ? INT64_MIN : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

}  // namespace base
