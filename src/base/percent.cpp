/*
 * Encodes and decodes byte by byte, without regard to characters, so a multi-byte UTF-8 character
 * becomes several escapes.
 */
#include "base/percent.h"

#include "base/ascii.h"

namespace base {

void AppendPercentEncoded(std::string& out, std::string_view s, bool space_as_plus) {
  // Unsigned, so that bytes from 0x80 up don't turn negative before AppendHex.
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

std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      // Skips the digits; decoded output isn't scanned again, so "%2525" gives "%25".
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace base
