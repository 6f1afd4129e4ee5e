// What every gateway command shares: the client made for the run from the
// program's dependencies, the one call, and how its outcome is printed or
// turned into an error. api call, goods search and depart search print the
// envelope (CallAndPrint); company query prints a form of its own (Call).
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "base/io.h"
#include "cli/context.h"
#include "cmd/deps.h"
#include "internal/client/api_client.h"

namespace cmd::gateway {

using internal::client::BizParams;
using internal::client::Response;

// A gateway client for this run, with the credentials LoadAuth finds in the
// run's environment and the secret store (its error unchanged when it finds
// none).
base::Result<internal::client::CorvellaApiClient> NewClient(const Deps& deps, const cli::Context& ctx);

// What a command sees of the call's outcome before anything else is made of
// it (depart search prints its record first, failure or not).
using Seen = std::function<void(const base::Result<Response>&)>;

// Calls `method` with the business parameters (an object, or JSON text as
// it stands): the credentials, the client, the signed POST. Yields the
// envelope when its code is 200; otherwise the credentials' error
// unchanged, "调用API失败: " and the call's error, or the gateway's code and
// message (ApiError).
base::Result<Response> Call(const Deps& deps, const cli::Context& ctx, const std::string& method,
                            const BizParams& params, const Seen& seen = nullptr);
base::Result<Response> Call(const Deps& deps, const cli::Context& ctx, const std::string& method,
                            const std::string& bizContent, const Seen& seen = nullptr);

// Call, then the envelope printed, indented, with a line feed.
base::Result<> CallAndPrint(const Deps& deps, cli::Context& ctx, const std::string& method, const BizParams& params,
                            const Seen& seen = nullptr);

// Writes the envelope as two-space indented JSON (no final line feed) to
// `out` as it is laid out, in bounded pieces: the result is escaped and
// indented as it is written, never held in another form.
void WriteIndentedEnvelope(base::Sink& out, const Response& resp);

// The gateway's code-other-than-200 error.
base::Error ApiError(const Response& resp);

}  // namespace cmd::gateway
