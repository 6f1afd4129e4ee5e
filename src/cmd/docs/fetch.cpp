/*
 * Builds the addresses of the documentation files and streams one of them to standard output,
 * passing each chunk on so that no body is held whole.
 */
#include "cmd/docs/fetch.h"

#include "base/percent.h"
#include "http/http.h"

namespace cmd::docs {

base::Result<> Fetch(const Deps& deps, cli::Context& ctx, const std::string& url, const FetchMessages& messages) {
  http::Options opts;
  opts.connect_timeout = deps.settings.docs_connect_timeout;
  opts.idle_timeout = deps.settings.docs_idle_timeout;
  opts.getenv = ctx.getenv;
  opts.transport = &deps.transport;
  http::StreamHandler handler{
      .on_header = [](long status) { return status == 200; },
      .on_body = [&ctx](std::string_view chunk) { return ctx.out.Write(chunk); },
  };
  auto outcome = http::Stream(opts, http::Request{.method = "GET", .url = url}, handler);
  if (!outcome) return base::FailWrap(messages.transport, std::move(outcome.error()));
  // The header handler turned this answer's body away, so only the status is left to report.
  if (outcome->status != 200) return base::Fail(messages.status + std::to_string(outcome->status));
  // The body broke off after a 200: chunks that arrived earlier are already written, and the error
  // goes back without either prefix.
  if (outcome->body_error) return std::unexpected(*outcome->body_error);
  return {};
}

// Keeps a name from adding path levels: "a/b" becomes "a%2Fb".
std::string EscapeSegment(const std::string& name) {
  std::string out;
  base::AppendPercentEncoded(out, name);
  return out;
}

namespace {
// Begins with a slash because the site has none at its end.
constexpr const char kDocsPath[] = "/developer/vuvivovo/";
}  // namespace

std::string IndexUrl(const std::string& site) { return site + kDocsPath + "methods-index.json"; }

std::string MethodUrl(const std::string& site, const std::string& method) {
  return site + kDocsPath + "methods/" + EscapeSegment(method) + ".json";
}

}  // namespace cmd::docs
