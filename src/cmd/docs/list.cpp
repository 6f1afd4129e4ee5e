// docs list: prints the platform's method index.
#include "cmd/commands.h"
#include "cmd/docs/fetch.h"

namespace cmd::docs {

namespace {

// Prints the platform's method index by handing its URL to Fetch, with one message beginning for a
// failed exchange and one for an unwelcome status.
base::Result<> listMethodsIndex(const Deps& deps, cli::Context& ctx) {
  return Fetch(deps, ctx, IndexUrl(deps.settings.base_url),
               {.transport = "获取methods-index.json失败：", .status = "HTTP请求失败,方法索引文件返回状态码:status="});
}

}  // namespace

// The handler keeps a reference to deps, so deps must outlive the command.
std::unique_ptr<cli::Command> NewListCmd(const Deps& deps) {
  return std::make_unique<cli::Command>(cli::Command{
      .Use = "list",
      .Short = "获取所有可用方法的索引（methods-index.json）",
      .Long = "获取所有可用方法的索引（methods-index.json）,供开发人员参考或者AI智能体读取",
      .Run = [&deps](cli::Context& ctx, cli::Command&, const cli::Args&) { return listMethodsIndex(deps, ctx); },
  });
}

}  // namespace cmd::docs
