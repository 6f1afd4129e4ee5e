// docs get: prints the definition of one method.
#include "cmd/commands.h"
#include "cmd/docs/fetch.h"

namespace cmd::docs {

namespace {

struct GetOptions {
  std::string methodName;
};

base::Result<> getMethodDetail(const Deps& deps, cli::Context& ctx, const GetOptions& opts) {
  // Catches an empty name before any download; MethodUrl() would otherwise make an address ending
  // in "methods/.json".
  if (opts.methodName.empty()) return base::Fail("请输入方法名称");
  return Fetch(deps, ctx, MethodUrl(deps.settings.base_url, opts.methodName),
               {.transport = "获取方法详细定义失败：", .status = "HTTP请求失败,方法详细定义文件返回状态码:status="});
}

}  // namespace

std::unique_ptr<cli::Command> NewGetCmd(const Deps& deps) {
  // The flag writes into this object and the run closure reads it, so the closure's shared copy
  // must keep it alive once this function has returned.
  auto opts = std::make_shared<GetOptions>();
  auto getCmd = std::make_unique<cli::Command>(cli::Command{
      .Use = "get",
      .Short = "获取单个方法的详细定义",
      .Long = "获取单个方法的详细定义",
      .Run = [&deps, opts](cli::Context& ctx, cli::Command&,
                           const cli::Args&) { return getMethodDetail(deps, ctx, *opts); },
  });
  // The flag can also be given as -m.
  cli::StringFlag(*getCmd, &opts->methodName, "method", 'm', "", "请输入方法名称");
  (void)cli::MarkFlagRequired(*getCmd, "method");
  return getCmd;
}

}  // namespace cmd::docs
