// How an answer tells where its body ends, read by the same rules whatever
// the platform's HTTP stack: a body that is framed wrongly is an error, never
// a body cut at a guess.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace http {

// The body length that the answer's Content-Length lines announce, each line
// as it came (a line may list several values, separated by commas). Every
// value must be decimal digits alone, below 2^63, and all must be equal; no
// line: nullopt. Anything else fails, with libcurl's words:
//   Invalid Content-Length: value
base::Result<std::optional<uint64_t>> ContentLength(const std::vector<std::string>& lines);

// Whether a Transfer-Encoding value (its lines joined by commas) ends in
// chunked, which then frames the body whatever Content-Length says.
bool IsChunked(std::string_view transfer_encoding);

}  // namespace http
