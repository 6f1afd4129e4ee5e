/*
 * Compares keys by decoding and folding each into code points, so that strings of different byte
 * lengths can match.
 */
#include "base/fold.h"

#include <string>

#include "base/unicode.h"
#include "base/utf8.h"

namespace base {

namespace {

std::u32string Folded(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    i += r.width;
    // Lowering first takes the Kelvin sign to k, then to K, where a plain k also ends.
    out += r.value < 0x80 ? UpperRune(r.value) : UpperRune(LowerRune(r.value));
  }
  return out;
}

}  // namespace

bool FoldEqual(std::string_view a, std::string_view b) { return Folded(a) == Folded(b); }

}  // namespace base
