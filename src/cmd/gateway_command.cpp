#include "cmd/gateway_command.h"

#include <string>
#include <utility>

#include "internal/config/config.h"
#include "json/json.h"

namespace cmd::gateway {

namespace {

// The prefix of every failure of the call itself.
constexpr const char kCallFailed[] = "调用API失败: ";

// The outcome as the commands take it: the envelope of code 200, or the
// error. Takes it over, so that an error quoting a large answer is moved on
// rather than copied.
base::Result<Response> Checked(base::Result<Response> outcome, const Seen& seen) {
  if (seen) seen(outcome);
  if (!outcome) return base::FailWrap(kCallFailed, std::move(outcome.error()));
  if (outcome->Code != 200) return std::unexpected(ApiError(*outcome));
  return outcome;
}

}  // namespace

base::Result<internal::client::CorvellaApiClient> NewClient(const Deps& deps, const cli::Context& ctx) {
  auto auth = internal::config::LoadAuth(ctx.getenv, deps.secrets);
  if (!auth) return std::unexpected(auth.error());
  const Settings& settings = deps.settings;
  return internal::client::CreateCorvellaApiClient({.base_url = settings.base_url,
                                                    .timeout = settings.gateway_timeout,
                                                    .getenv = ctx.getenv,
                                                    .now = deps.now,
                                                    .transport = &deps.transport},
                                                   auth->AppKey, auth->AppSecret);
}

base::Result<Response> Call(const Deps& deps, const cli::Context& ctx, const std::string& method,
                            const BizParams& params, const Seen& seen) {
  auto client = NewClient(deps, ctx);
  if (!client) return std::unexpected(std::move(client.error()));
  return Checked(client->Post(method, "", params), seen);
}

base::Result<Response> Call(const Deps& deps, const cli::Context& ctx, const std::string& method,
                            const std::string& bizContent, const Seen& seen) {
  auto client = NewClient(deps, ctx);
  if (!client) return std::unexpected(std::move(client.error()));
  return Checked(client->PostDo(method, "", bizContent), seen);
}

base::Result<> CallAndPrint(const Deps& deps, cli::Context& ctx, const std::string& method, const BizParams& params,
                            const Seen& seen) {
  auto envelope = Call(deps, ctx, method, params, seen);
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  WriteIndentedEnvelope(ctx.out, *envelope);
  (void)ctx.out.Write("\n");
  return {};
}

void WriteIndentedEnvelope(base::Sink& out, const Response& resp) {
  // The sink keeps its first error for the framework to report; nothing
  // more is laid out once it has one.
  const json::PieceWriter write = [&out](std::string_view piece) { return out.Write(piece).has_value(); };
  // The record's members in their order, each on a line of its own, as the
  // indented form of {"code":..,"msg":..,"subCode":..,"result":..,"contextId":..}.
  json::PieceOut piece(write);
  piece.Raw("{\n  \"code\": " + std::to_string(resp.Code) + ",\n  \"msg\": ");
  piece.String(resp.Msg);
  piece.Raw(",\n  \"subCode\": ");
  piece.String(resp.SubCode);
  piece.Raw(",\n  \"result\": ");
  if (resp.Result) {
    piece.Indented(*resp.Result, "  ", 1, /*escape_html=*/true);
  } else {
    piece.Raw("null");
  }
  piece.Raw(",\n  \"contextId\": ");
  piece.String(resp.ContextID);
  piece.Raw("\n}");
  piece.Flush();
}

base::Error ApiError(const Response& resp) {
  return base::Error("API 返回错误: code=" + std::to_string(resp.Code) + ", msg=" + resp.Msg +
                     ", subCode=" + resp.SubCode);
}

}  // namespace cmd::gateway
