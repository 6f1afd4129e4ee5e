// docs get: prints the definition of one method.
#include "cmd/docs/docs.h"

namespace cmd::docs {

namespace {

cli::Command getCmd;
std::string methodName;

base::Result<> getMethodDetail(cli::Context&, cli::Command&, const cli::Args&) {
  return base::Fail("docs get is not available yet");
}

}  // namespace

void SetupGet() {
  getCmd = cli::Command{
      .Use = "get",
      .Short = "获取单个方法的详细定义",
      .Long = "获取单个方法的详细定义",
      .Run = getMethodDetail,
  };
  cli::StringFlag(getCmd, &methodName, "method", 'm', "", "请输入方法名称");
  (void)cli::MarkFlagRequired(getCmd, "method");
  cli::AddCommand(DocsCmd, getCmd);
}

}  // namespace cmd::docs
