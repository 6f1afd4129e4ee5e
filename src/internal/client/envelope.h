// The gateway's response envelope and its decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace internal::client {

// The gateway's response envelope.
struct Response {
  int64_t Code = 0;
  std::string Msg;
  std::string SubCode;
  std::optional<std::string> Result;  // raw JSON text of "result"; none when absent
  std::string ContextID;
};

// Decodes a response body into the envelope.
base::Result<Response> DecodeResponse(std::string_view body);

// The same, taking the body over: the result's text is cut out of it in
// place rather than copied, so that a large answer is held once, not
// twice. On failure the body is left as it was.
base::Result<Response> DecodeOwnedResponse(std::string& body);

}  // namespace internal::client
