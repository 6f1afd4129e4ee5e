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

  // Decodes the next piece of the encoded body, every member of the stream
  // in turn. Errors: the bytes are not a gzip stream, or the sink failed
  // (its error as is). Bytes after the last member that don't begin another
  // one are ignored.
  base::Result<> Write(std::string_view in);

  // Whether the stream has been read to the end of a member (or nothing
  // came at all): a body cut inside a member is not complete.
  bool Complete() const;

 private:
  // Feeds `in` to the member being decoded; what follows the member's end
  // when it ends within `in`, else nothing.
  base::Result<std::string_view> Inflate(std::string_view in);

  struct State;
  Sink sink_;
  std::unique_ptr<State> state_;
};

}  // namespace http
