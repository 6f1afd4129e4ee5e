// company query: looks companies up through erp.company.query.
#include <cstdint>

#include "cmd/api/present.h"
#include "cmd/company/company.h"
#include "internal/client/cvlopenapi.h"
#include "internal/models/company.h"

namespace cmd::company {

cli::Command CompanyQueryCmd;

namespace {

// The flag values live for the whole process, because SetupQuery() registers their addresses and
// CompanyQuery() reads them only when the command runs.
std::string companyName;
std::string companyCode;
std::string busiBrand;
std::string fax;
std::string tel;
std::string companyCodes;
int64_t pageIndex = 0;
// The flag registration in SetupQuery() names the same default of 10; change the two together.
int64_t pageSize = 10;

base::Result<> CompanyQuery(cli::Context& ctx, cli::Command&, const cli::Args&) {
  internal::models::CompanyQueryRequest req{
      .CompanyCode = companyCode,
      .CompanyName = companyName,
      .BusiBrand = busiBrand,
      .Fax = fax,
      .Tel = tel,
      .PageIndex = pageIndex,
      .PageSize = pageSize,
      .CompanyCodes = companyCodes,
  };
  const std::string biz = req.ToJSON();
  auto client = api::NewClient(ctx);
  if (!client) return std::unexpected(client.error());
  auto resp = client->PostDo("erp.company.query", "", biz);
  if (!resp) return base::FailWrap("调用API失败: ", std::move(resp.error()));
  // A call that got an answer can still have been refused by the gateway, so the code is checked
  // before the result is decoded.
  if (resp->Code != 200) return std::unexpected(api::ApiError(*resp));
  // A missing result is decoded as empty text and left to the decoder to judge, instead of being
  // handled as a case of its own.
  auto result = internal::models::DecodeCompanyQueryResult(resp->Result.value_or(""));
  if (!result) return base::FailWrap("解析公司业务数据失败: ", std::move(result.error()));
  if (result->Data.empty()) return base::Fail("查询到的公司列表为空");
  (void)ctx.out.Write(result->ToJSON() + "\n");
  return {};
}

}  // namespace

// The assignment replaces the whole command, so it has to come before the flags and the
// attachment. CompanyCmd must be filled by then as well, which Setup() sees to by calling this
// last.
void SetupQuery() {
  CompanyQueryCmd = cli::Command{.Use = "query", .Short = "查询公司信息", .Run = CompanyQuery};
  cli::StringFlag(CompanyQueryCmd, &companyName, "name", 0, "", "公司名称");
  cli::StringFlag(CompanyQueryCmd, &companyCode, "code", 0, "", "公司编号");
  cli::StringFlag(CompanyQueryCmd, &busiBrand, "busiBrand", 0, "", "业务品牌");
  cli::StringFlag(CompanyQueryCmd, &fax, "fax", 0, "", "传真");
  cli::StringFlag(CompanyQueryCmd, &tel, "tel", 0, "", "电话");
  cli::StringFlag(CompanyQueryCmd, &companyCodes, "companyCodes", 0, "", "公司编号列表");
  cli::IntFlag(CompanyQueryCmd, &pageIndex, "pageIndex", 0, 0, "页码");
  cli::IntFlag(CompanyQueryCmd, &pageSize, "pageSize", 0, 10, "每页数量");
  cli::AddCommand(CompanyCmd, CompanyQueryCmd);
}

}  // namespace cmd::company
