// Byte sinks and sources: standard streams in production, strings in tests.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

class Sink {
 public:
  using WriteFn = std::function<Result<>(std::string_view)>;
  explicit Sink(WriteFn fn) : write_(std::move(fn)) {}
  Result<> Write(std::string_view bytes) { return write_(bytes); }

 private:
  WriteFn write_;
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
