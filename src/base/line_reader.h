// Lines read through one buffer, so that input arriving all at once (piped
// in) is split line by line, and no line grows without bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace base {

class LineReader {
 public:
  // `too_long` is the error of a line longer than `max_line` bytes, its
  // line end (LF or CR LF) not counted.
  LineReader(Source& in, size_t max_line, std::string too_long)
      : in_(in), max_line_(max_line), too_long_(std::move(too_long)) {}

  // The characters up to and including the next line feed; at the end of
  // input, or on a read error, what was read so far. Fails, reading no
  // further, once the line is longer than the bound.
  Result<std::string> ReadLine();

 private:
  Source& in_;
  size_t max_line_;
  std::string too_long_;
  char buf_[4096];
  size_t pos_ = 0;
  size_t len_ = 0;
};

// The length of `line` without its line end. A CR at the end counts as part
// of the line end, also before a line feed still to come.
size_t LineLength(std::string_view line);

}  // namespace base
