/*
 * Works on header values alone and keeps no state, so both functions can be called from any
 * thread.
 */
#include "http/framing.h"

#include "base/ascii.h"

namespace http {

base::Result<std::optional<uint64_t>> ContentLength(const std::vector<std::string>& lines) {
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  std::optional<uint64_t> length;
  for (const std::string& line : lines) {
    std::string_view rest = line;
    for (;;) {
      size_t comma = rest.find(',');
      std::string_view value = base::TrimBlanks(rest.substr(0, comma));
      uint64_t number = 0;
      bool valid = !value.empty();
      for (char c : value) {
        // Tests before multiplying, so number can't wrap. After 922337203685477580 a 7 passes,
        // giving 2^63 - 1, but for an 8 the bound drops to 922337203685477579 and the value is
        // refused.
        if (c < '0' || c > '9' || number > (kLimit - 1 - (c - '0')) / 10) {
          valid = false;
          break;
        }
        number = number * 10 + static_cast<uint64_t>(c - '0');
      }
      if (!valid || (length && *length != number)) return base::Fail("Invalid Content-Length: value");
      length = number;
      if (comma == std::string_view::npos) break;
      // After "10," the rest is empty, so the next round fails on an empty value.
      rest.remove_prefix(comma + 1);
    }
  }
  return length;
}

bool IsChunked(std::string_view transfer_encoding) {
  // Without a comma, npos + 1 wraps to 0 and the whole value is taken.
  std::string_view last = transfer_encoding.substr(transfer_encoding.rfind(',') + 1);
  last = base::TrimBlanks(last);
  return last.size() == 7 && base::StartsWithNoCase(last, "chunked");
}

}  // namespace http
