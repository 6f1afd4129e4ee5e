// Decoding a gzip-encoded body piece by piece, as it arrives.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace http {

class Gunzip {
 public:
  using Sink = std::function<base::Result<>(std::string_view)>;

  // What is decoded goes to `sink`, in pieces of at most 64 KiB, so a sink
  // that refuses more stops the decoding before it grows any further.
  explicit Gunzip(Sink sink);
  ~Gunzip();
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

  // Decodes the next piece of the encoded body. Errors: the bytes are not a
  // gzip stream, or the sink failed (its error as is). Bytes after the end
  // of the stream are ignored.
  base::Result<> Write(std::string_view in);

  // Whether the stream has been read to its end (or nothing came at all).
  bool Complete() const;

 private:
  struct State;
  Sink sink_;
  std::unique_ptr<State> state_;
};

}  // namespace http
