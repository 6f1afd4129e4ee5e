/*
 * Cuts buffered input into lines: ReadLine copies out of the buffer and refills it only once it is
 * used up, so bytes after a line feed wait for the next call.
 */
#include "base/line_reader.h"

#include <cstring>

namespace base {

size_t LineLength(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line.size();
}

Result<std::string> LineReader::ReadLine() {
  std::string line;
  for (;;) {
    if (pos_ == len_) {
      auto got = in_.Read(buf_, sizeof buf_);
      if (!got || *got == 0) return line;
      pos_ = 0;
      len_ = *got;
    }
    const char* start = buf_ + pos_;
    const void* nl = std::memchr(start, '\n', len_ - pos_);
    size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) + 1 : len_ - pos_;
    line.append(start, take);
    pos_ += take;
    // Checked after each chunk, so input without a line feed fails soon after passing the bound.
    if (LineLength(line) > max_line_) return Fail(too_long_);
    if (nl) return line;
  }
}

}  // namespace base
