// How the outcome of a gateway call is shown: the indented envelope on
// success, an error for everything else.
#pragma once

#include "base/error.h"
#include "base/io.h"
#include "cli/context.h"
#include "internal/client/cvlopenapi.h"

namespace cmd::api {

// Writes the envelope as two-space indented JSON (no final line feed) to
// `out` as it is laid out, in bounded pieces: a deeply nested result makes
// far more text than it takes to send, and none of it is held whole.
void WriteIndentedEnvelope(base::Sink& out, const internal::client::Response& resp);

// Prints the envelope when the call succeeded with code 200; otherwise
// returns the call's error or the gateway's code and message as an error.
// Takes the outcome over, so that an error quoting a large answer is moved
// into the one returned rather than copied.
base::Result<> PresentResult(cli::Context& ctx, base::Result<internal::client::Response> outcome);

// The gateway's code-other-than-200 error.
base::Error ApiError(const internal::client::Response& resp);

}  // namespace cmd::api
