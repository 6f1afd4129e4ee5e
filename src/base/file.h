// Reading a whole file.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace base {

// The most a single input is allowed to take in memory: a parameter file
// read whole, or a response body held for decoding.
constexpr size_t kMaxInputBytes = size_t(256) << 20;

struct ReadLimits {
  size_t max_bytes = 0;       // 0: no bound; a larger file fails
  bool regular_only = false;  // refuse FIFOs, devices and the like (never blocks on them)
};

// The file's bytes; errors read "open <path>: <reason>" or "read <path>: <reason>".
Result<std::string> ReadFile(const std::string& path, const ReadLimits& limits = {});

// Whether ReadFile with these limits could read the file, for a file that a
// library will read: fails as ReadFile would ("read <path>: not a regular
// file", "read <path>: file too large", or the error of opening it), without
// waiting on a FIFO or device and without reading anything.
Result<> CheckFile(const std::string& path, const ReadLimits& limits);

}  // namespace base
