#include "cmd/api/envelope.h"

#include <string>

#include "json/json.h"

namespace cmd::api {

void WriteIndentedEnvelope(base::Sink& out, const internal::client::Response& resp) {
  // The sink keeps its first error for the framework to report; nothing
  // more is laid out once it has one.
  const json::PieceWriter write = [&out](std::string_view piece) { return out.Write(piece).has_value(); };
  // The record's members in their order, each on a line of its own, as the
  // indented form of {"code":..,"msg":..,"subCode":..,"result":..,"contextId":..}.
  // The result, of any size, is escaped and laid out as it is written.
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

base::Error ApiError(const internal::client::Response& resp) {
  return base::Error("API 返回错误: code=" + std::to_string(resp.Code) + ", msg=" + resp.Msg +
                     ", subCode=" + resp.SubCode);
}

base::Result<> PresentResult(cli::Context& ctx, base::Result<internal::client::Response> outcome) {
  if (!outcome) return base::FailWrap("调用API失败: ", std::move(outcome.error()));
  if (outcome->Code != 200) return std::unexpected(ApiError(*outcome));
  WriteIndentedEnvelope(ctx.out, *outcome);
  (void)ctx.out.Write("\n");
  return {};
}

}  // namespace cmd::api
