// Percent-encoding, as forms and URL path segments use it.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) as %XX with
// upper-case digits; with space_as_plus a blank becomes "+" (form encoding).
void AppendPercentEncoded(std::string& out, std::string_view s, bool space_as_plus = false);
// %XX sequences decoded; a "%" not followed by two hexadecimal digits stays.
std::string PercentDecoded(std::string_view s);

}  // namespace base
