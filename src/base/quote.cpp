/*
 * Makes text printable for messages. Quote and EscapeControls walk it with DecodeRune, stepping by
 * each rune's width; an ill-formed byte is written as \xNN, and AppendEscapedRune escapes the
 * runes that need it. QuoteList copies a word raw where CanBackquote allows it and falls back to
 * Quote.
 */
#include "base/quote.h"

#include "base/ascii.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace base {

namespace {

// Appends r escaped for a quoted literal delimited by `quote`.
void AppendEscapedRune(std::string& out, char32_t r, char quote) {
  // Comes before IsPrint, since the delimiter and the backslash are printable themselves.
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
    // Surrogates and values past U+10FFFF are no characters, so the replacement character's escape
    // stands in.
    out += "\\ufffd";
  } else if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

bool CanBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    i += r.width;
    if (r.width > 1) {
      // A byte order mark is invisible, so it must be shown as an escape.
      if (r.value == 0xFEFF) return false;
      continue;
    }
    // Width 1 marks an ill-formed byte; a genuine U+FFFD takes three bytes and went through above.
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
      // The cast keeps a byte such as 0xff from widening to a negative value where char is signed.
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
    } else {
      AppendEscapedRune(out, r.value, '"');
    }
    i += r.width;
  }
  out += '"';
  return out;
}

std::string EscapeControls(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    if (r.width == 1 && r.value == kReplacementChar) {
      out += "\\x";
      // Writes the source byte, as r.value holds just the replacement character.
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
    } else if (r.value == '"' || r.value == '\\') {
      out += static_cast<char>(r.value);
    } else {
      AppendEscapedRune(out, r.value, '"');
    }
    i += r.width;
  }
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
