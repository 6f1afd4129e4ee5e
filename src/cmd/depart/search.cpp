// depart search: looks departments up by name or code.
#include "cmd/depart/depart.h"

namespace cmd::depart {

cli::Command SearchCmd;

namespace {

std::string departName;
std::string departCode;

base::Result<> runSearch(cli::Context&, cli::Command&, const cli::Args&) {
  return base::Fail("depart search is not available yet");
}

}  // namespace

void SetupSearch() {
  SearchCmd = cli::Command{
      .Use = "search",
      .Short = "根据部门名称或者部门编号查询部门信息",
      .Long = "根据部门名称或者部门编号查询部门信息",
      .Run = runSearch,
  };
  cli::StringFlag(SearchCmd, &departName, "name", 0, "", "部门名称");
  cli::StringFlag(SearchCmd, &departCode, "code", 0, "", "部门编号");
  cli::AddCommand(DepartCmd, SearchCmd);
}

}  // namespace cmd::depart
