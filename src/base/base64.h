// Base64 (RFC 4648: the standard alphabet, padded with '=').
#pragma once

#include <string>
#include <string_view>

namespace base {

std::string Base64(std::string_view data);
// The bytes of a Base64 text. What is not of the alphabet (the padding,
// spaces, line breaks) is passed over.
std::string DecodeBase64(std::string_view text);

}  // namespace base
