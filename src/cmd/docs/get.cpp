// docs get: prints the definition of one method.
#include "cmd/docs/docs.h"
#include "cmd/docs/fetch.h"
#include "cmd/settings.h"

namespace cmd::docs {

namespace {

cli::Command getCmd;
std::string methodName;

base::Result<> getMethodDetail(cli::Context& ctx, cli::Command&, const cli::Args&) {
  if (methodName.empty()) return base::Fail("请输入方法名称");
  const std::string url = CurrentSettings().base_url + kDocsPath + "methods/" + EscapeSegment(methodName) + ".json";
  return Fetch(ctx, url,
               {.transport = "获取方法详细定义失败：", .status = "HTTP请求失败,方法详细定义文件返回状态码:status="});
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
