/*
 * Fills the company group command first, so that SetupQuery() can attach the query subcommand.
 */
#include "cmd/company/company.h"

namespace cmd::company {

cli::Command CompanyCmd;

void Setup() {
  CompanyCmd = cli::Command{.Use = "company", .Short = "公司相关命令", .Long = "公司相关命令"};
  SetupQuery();
}

}  // namespace cmd::company
