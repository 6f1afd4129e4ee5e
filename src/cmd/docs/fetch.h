// Downloads of the platform's documentation files to standard output.
#pragma once

#include <string>

#include "base/error.h"
#include "cli/context.h"
#include "cmd/deps.h"

namespace cmd::docs {

struct FetchMessages {
  const char* transport;  // prefix of a failure before any response
  const char* status;     // prefix of the status-code failure
};

// GETs url and copies a 200 answer's body to standard output as it arrives.
base::Result<> Fetch(const Deps& deps, cli::Context& ctx, const std::string& url, const FetchMessages& messages);

// The name as one URL path segment: unreserved bytes kept, others %XX.
std::string EscapeSegment(const std::string& name);

// Where the platform keeps its documentation, below `site` (scheme and
// host, as Settings.base_url): the method index,
// <site>/developer/vuvivovo/methods-index.json, and the definition of one
// method, <site>/developer/vuvivovo/methods/<method, escaped>.json. The
// commands fetch them and the root's guide names them.
std::string IndexUrl(const std::string& site);
std::string MethodUrl(const std::string& site, const std::string& method);

}  // namespace cmd::docs
