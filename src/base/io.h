// Byte sinks and sources: standard streams in production, strings in tests.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// A sink keeps its first write error: every later write fails with it and
// writes nothing, so that output is never continued after a gap, and whoever
// owns the sink can tell afterwards that output was lost, even where the
// writer itself did not look at the result.
class Sink {
 public:
  using WriteFn = std::function<Result<>(std::string_view)>;
  explicit Sink(WriteFn fn) : write_(std::move(fn)) {}
  Result<> Write(std::string_view bytes) {
    if (failed_) return std::unexpected(*failed_);
    auto written = write_(bytes);
    if (!written) failed_ = written.error();
    return written;
  }
  // The first write error, if any write failed.
  const std::optional<Error>& failed() const { return failed_; }

 private:
  WriteFn write_;
  std::optional<Error> failed_;
};

class Source {
 public:
  // Reads up to `n` bytes into `buf`; 0 means end of input.
  using ReadFn = std::function<Result<size_t>(char* buf, size_t n)>;
  Source(ReadFn fn, int fd) : read_(std::move(fn)), fd_(fd) {}
  Result<size_t> Read(char* buf, size_t n) { return read_(buf, n); }
  // The file descriptor behind this source, or -1 when there is none.
  int fd() const { return fd_; }

 private:
  ReadFn read_;
  int fd_;
};

// A sink writing to a file descriptor; `name` appears in error texts
// ("write /dev/stdout: broken pipe").
Sink FdSink(int fd, std::string name);
Sink StringSink(std::string& out);
Source FdSource(int fd, std::string name);
Source StringSource(std::string data);

}  // namespace base
