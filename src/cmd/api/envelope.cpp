#include "cmd/api/envelope.h"

#include "json/json.h"
#include "json/record.h"

namespace cmd::api {

void WriteIndentedEnvelope(base::Sink& out, const internal::client::Response& resp) {
  std::string compact;
  json::ObjectWriter(compact)
      .Int("code", resp.Code)
      .Text("msg", resp.Msg)
      .Text("subCode", resp.SubCode)
      .Json("result", resp.Result ? json::Compact(*resp.Result, true) : "null")
      .Text("contextId", resp.ContextID)
      .Close();
  // The sink keeps its first error for the framework to report; nothing
  // more is laid out once it has one.
  json::IndentTo(compact, "  ", [&out](std::string_view piece) { return out.Write(piece).has_value(); });
}

base::Error ApiError(const internal::client::Response& resp) {
  return base::Error("API 返回错误: code=" + std::to_string(resp.Code) + ", msg=" + resp.Msg +
                     ", subCode=" + resp.SubCode);
}

base::Result<> PresentResult(cli::Context& ctx, const base::Result<internal::client::Response>& outcome) {
  if (!outcome) return base::FailWrap("调用API失败: ", outcome.error());
  if (outcome->Code != 200) return std::unexpected(ApiError(*outcome));
  WriteIndentedEnvelope(ctx.out, *outcome);
  (void)ctx.out.Write("\n");
  return {};
}

}  // namespace cmd::api
