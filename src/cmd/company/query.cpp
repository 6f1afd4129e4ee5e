// company query: looks companies up through erp.company.query.
#include <cstdint>

#include "cmd/commands.h"
#include "cmd/gateway_command.h"
#include "internal/models/company.h"

namespace cmd::company {

namespace {

// Sends the request, decodes the result and prints it as one line of JSON; an answer without
// companies counts as a failure, so nothing is printed for it.
base::Result<> CompanyQuery(const Deps& deps, cli::Context& ctx, const internal::models::CompanyQueryRequest& req) {
  const std::string biz = req.ToJSON();
  auto resp = gateway::Call(deps, ctx, "erp.company.query", biz);
  // Passed on without a prefix, unlike the decoding error below: gateway::Call() words its own
  // failures.
  if (!resp) return std::unexpected(std::move(resp.error()));
  // An absent result becomes empty text, which fails to decode. A result of null does decode, to
  // an empty list, and ends at the check below it.
  auto result = internal::models::DecodeCompanyQueryResult(resp->Result.value_or(""));
  if (!result) return base::FailWrap("解析公司业务数据失败: ", std::move(result.error()));
  if (result->Data.empty()) return base::Fail("查询到的公司列表为空");
  (void)ctx.out.Write(result->ToJSON() + "\n");
  return {};
}

}  // namespace

// The flags write straight into the request.
std::unique_ptr<cli::Command> NewCompanyQueryCmd(const Deps& deps) {
  // Shared between this function, which registers the members' addresses as flag targets, and the
  // run closure, whose copy keeps those addresses valid after the return.
  auto req = std::make_shared<internal::models::CompanyQueryRequest>();
  auto CompanyQueryCmd = std::make_unique<cli::Command>(cli::Command{
      .Use = "query",
      .Short = "查询公司信息",
      .Run = [&deps, req](cli::Context& ctx, cli::Command&, const cli::Args&) { return CompanyQuery(deps, ctx, *req); },
  });
  cli::Command& cmd = *CompanyQueryCmd;
  cli::StringFlag(cmd, &req->CompanyName, "name", 0, "", "公司名称");
  cli::StringFlag(cmd, &req->CompanyCode, "code", 0, "", "公司编号");
  cli::StringFlag(cmd, &req->BusiBrand, "busiBrand", 0, "", "业务品牌");
  cli::StringFlag(cmd, &req->Fax, "fax", 0, "", "传真");
  cli::StringFlag(cmd, &req->Tel, "tel", 0, "", "电话");
  cli::StringFlag(cmd, &req->CompanyCodes, "companyCodes", 0, "", "公司编号列表");
  cli::IntFlag(cmd, &req->PageIndex, "pageIndex", 0, 0, "页码");
  cli::IntFlag(cmd, &req->PageSize, "pageSize", 0, 10, "每页数量");
  return CompanyQueryCmd;
}

}  // namespace cmd::company
