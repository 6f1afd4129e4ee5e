// Text as Windows PowerShell 5.1's `>` and Out-File write it: a byte order
// mark, then UTF-16 or UTF-32 units (surrogate pairs for what lies beyond
// U+FFFF in UTF-16), little- or big-endian.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

inline std::string MarkedText(std::u32string_view text, int width, bool big_endian) {
  std::string out;
  auto put = [&](char32_t unit) {
    for (int i = 0; i < width; ++i) {
      int shift = 8 * (big_endian ? width - 1 - i : i);
      out += static_cast<char>((unit >> shift) & 0xFF);
    }
  };
  put(0xFEFF);
  for (char32_t r : text) {
    if (width == 2 && r >= 0x10000) {
      put(0xD800 + ((r - 0x10000) >> 10));
      put(0xDC00 + ((r - 0x10000) & 0x3FF));
    } else {
      put(r);
    }
  }
  return out;
}

}  // namespace testsupport
