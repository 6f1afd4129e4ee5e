/*
 * Converts between bytes and code points and guards the places where a character may be cut.
 * DecodeRune sets the rule for what is well-formed, and IsUtf8 applies it to a whole text.
 * Utf8Carry joins each piece to the bytes held from the one before and asks IncompleteTail how
 * much of the end to hold next. Utf8OfMarkedText picks width and byte order from the mark, then
 * builds its result with AppendUtf8.
 */
#include "base/utf8.h"

namespace base {

// pos must be less than s.size(), since the first byte is read without a check.
Rune DecodeRune(std::string_view s, size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  size_t n = s.size() - pos;
  unsigned char c0 = p[0];
  if (c0 < 0x80) return {c0, 1};
  // The bound is tested before the byte is read, so a sequence cut by the end of s counts as
  // ill-formed.
  auto cont = [&](size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  // C0 and C1 could begin overlong forms only, so two-byte leads start at C2. C3 A9 gives 0x03 <<
  // 6 | 0x29, which is 0xE9.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (cont(1)) return {char32_t(c0 & 0x1F) << 6 | (p[1] & 0x3F), 2};
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (cont(1) && cont(2)) {
      char32_t r = char32_t(c0 & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
      // E0 80 AF has the right shape but gives 0x2F, which is below 0x800 and so overlong; it
      // falls through to the one-byte result at the end.
      if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) return {r, 3};
    }
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (cont(1) && cont(2) && cont(3)) {
      char32_t r = char32_t(c0 & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
      if (r >= 0x10000 && r <= 0x10FFFF) return {r, 4};
    }
  }
  return {kReplacementChar, 1};
}

// r is not checked here: Utf8OfMarkedText refuses surrogates and values past U+10FFFF before it
// calls this.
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

bool IsUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    // The width matters: U+FFFD properly written as EF BF BD also has this value, but a width of
    // 3.
    if (r.width == 1 && r.value == kReplacementChar) return false;
    i += r.width;
  }
  return true;
}

namespace {

// How many bytes at the end of s begin a well-formed UTF-8 character that
// they do not finish (0 to 3).
size_t IncompleteTail(std::string_view s) {
  // Three bytes back are enough, because the longest character has four and a whole one is not
  // held.
  for (size_t k = 1; k <= 3 && k <= s.size(); ++k) {
    auto lead = static_cast<unsigned char>(s[s.size() - k]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: the lead is further back
    size_t need = lead >= 0xC2 && lead <= 0xDF   ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
    if (need <= k) return 0;  // a whole character, or no lead byte
    // Bytes that can no longer become a character are let go at once: after E0 the next byte must
    // be at least A0, so the tail E0 80 gives 0.
    for (size_t i = 1; i < k; ++i) {
      auto c = static_cast<unsigned char>(s[s.size() - k + i]);
      unsigned char low = 0x80, high = 0xBF;
      if (i == 1 && lead == 0xE0) low = 0xA0;   // no overlong forms
      if (i == 1 && lead == 0xED) high = 0x9F;  // no surrogates
      if (i == 1 && lead == 0xF0) low = 0x90;
      if (i == 1 && lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
      if (c < low || c > high) return 0;
    }
    return k;
  }
  return 0;
}

}  // namespace

std::string Utf8Carry::Take(std::string_view piece) {
  std::string out = std::move(held_);
  held_.clear();
  // Held bytes go in front, so a character split over many pieces is judged as a whole: after F0,
  // 9F and 98 a piece beginning with 80 releases all four bytes.
  out.append(piece);
  size_t tail = IncompleteTail(out);
  held_ = out.substr(out.size() - tail);
  out.resize(out.size() - tail);
  return out;
}

std::string Utf8Carry::Rest() {
  std::string out = std::move(held_);
  // A moved-from string has an unspecified value; clearing it makes a second Rest return nothing.
  held_.clear();
  return out;
}

std::expected<std::string, MarkedTextError> Utf8OfMarkedText(std::string_view text) {
  struct Encoding {
    std::string_view bom;
    size_t width;
    bool big_endian;
  };
  // The UTF-32 marks hold zero bytes, at which a view made from a plain literal would end, so
  // their lengths are given.
  static constexpr Encoding kEncodings[] = {
      // UTF-32 first: its little-endian mark begins like UTF-16's.
      {std::string_view("\xFF\xFE\0\0", 4), 4, false},
      {std::string_view("\0\0\xFE\xFF", 4), 4, true},
      {"\xFF\xFE", 2, false},
      {"\xFE\xFF", 2, true},
  };
  const Encoding* enc = nullptr;
  for (const Encoding& e : kEncodings) {
    if (text.starts_with(e.bom)) {
      enc = &e;
      break;
    }
  }
  if (!enc) return std::string(text);
  text.remove_prefix(enc->bom.size());
  if (text.size() % enc->width != 0) return std::unexpected(MarkedTextError::kCutCharacter);
  auto unit = [&](size_t at) {
    char32_t v = 0;
    for (size_t i = 0; i < enc->width; ++i) {
      // Bytes are taken from the most significant down: in little-endian UTF-16 index 1 comes
      // before index 0, so 3D D8 gives 0xD83D.
      auto byte = static_cast<unsigned char>(text[at + (enc->big_endian ? i : enc->width - 1 - i)]);
      v = (v << 8) | byte;
    }
    return v;
  };
  std::string out;
  for (size_t at = 0; at < text.size(); at += enc->width) {
    char32_t r = unit(at);
    if (enc->width == 2 && r >= 0xD800 && r <= 0xDBFF && at + 2 < text.size()) {
      char32_t low = unit(at + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE42 gives 0x10000 + (0x3D << 10) + 0x242, which is 0x1F642. The extra step of 2
        // below then skips the low half.
        r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
        at += 2;
      }
    }
    // Pairs have been combined by now, so a surrogate that is left stands alone.
    if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) return std::unexpected(MarkedTextError::kNotUnicode);
    AppendUtf8(out, r);
  }
  return out;
}

}  // namespace base
