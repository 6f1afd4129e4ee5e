// URLs as this client meets them: the requests' own (absolute http and
// https URLs) and the Location of redirects, resolved against the URL that
// answered (RFC 3986, section 5).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace http {

struct Url {
  std::string scheme;                    // lower case
  std::optional<std::string> authority;  // as written, userinfo included; none: no "//"
  std::string path;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  std::string Text() const;
};

// Splits a URL reference into its five parts. An absolute URL has a scheme;
// a relative reference has none. Fails only on bytes no URL may hold
// (controls and blanks).
base::Result<Url> ParseUrl(std::string_view text);

// `reference` resolved against the absolute URL `base`, its dot segments
// removed; the fragment is dropped.
base::Result<std::string> ResolveUrl(std::string_view base, std::string_view reference);

}  // namespace http
