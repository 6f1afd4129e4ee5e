// docs list: prints the platform's method index.
#include "cmd/docs/docs.h"
#include "cmd/docs/fetch.h"
#include "cmd/settings.h"

namespace cmd::docs {

cli::Command ListCmd;

namespace {

base::Result<> listMethodsIndex(cli::Context& ctx, cli::Command&, const cli::Args&) {
  const std::string url = CurrentSettings().base_url + kDocsPath + "methods-index.json";
  return Fetch(ctx, url,
               {.transport = "获取methods-index.json失败：", .status = "HTTP请求失败,方法索引文件返回状态码:status="});
}

}  // namespace

void SetupList() {
  ListCmd = cli::Command{
      .Use = "list",
      .Short = "获取所有可用方法的索引（methods-index.json）",
      .Long = "获取所有可用方法的索引（methods-index.json）,供开发人员参考或者AI智能体读取",
      .Run = listMethodsIndex,
  };
  cli::AddCommand(DocsCmd, ListCmd);
}

}  // namespace cmd::docs
