// company query: looks companies up through erp.company.query.
#include <cstdint>

#include "cmd/company/company.h"

namespace cmd::company {

cli::Command CompanyQueryCmd;

namespace {

std::string companyName;
std::string companyCode;
std::string busiBrand;
std::string fax;
std::string tel;
std::string companyCodes;
int64_t pageIndex = 0;
int64_t pageSize = 10;

base::Result<> CompanyQuery(cli::Context&, cli::Command&, const cli::Args&) {
  return base::Fail("company query is not available yet");
}

}  // namespace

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
