// api call: calls any gateway method with business parameters given as JSON.
#include "cmd/commands.h"
#include "cmd/gateway_command.h"
#include "internal/client/bizparams.h"

namespace cmd::api {

namespace {

struct CallOptions {
  std::string method;
  std::string jsonStr;
  std::string filePath;
};

constexpr const char* kCallLong =
    "直接调用Corvella开放平台的任意接口,自动添加公共参数、计算签名，发送HTTP 请求，并打印响应。\n"
    "\t调用方式：cvl-cli api call --method <接口方法名> --json <业务参数JSON> 或者 --file <参数文件路径>\n"
    "\t适用场景：\n"
    "\t- 调试新接口\n"
    "\t- 脚本化调用\n"
    "\t- 接口文档验证\n"
    "\t \n"
    "\tExample:\n"
    "\tcvl-cli api call --method erp.purch.create --json '{\"vendCode\":\"123\"}'\n"
    "\n"
    "\t#使用文件（推荐复杂 JSON）\n"
    "\tcvl-cli api call --method erp.purch.create --file ./purch.json\n"
    "\t";

base::Result<> runCall(const Deps& deps, cli::Context& ctx, const CallOptions& opts) {
  // An option given as an empty string counts as missing here.
  if (opts.jsonStr.empty() && opts.filePath.empty()) return base::Fail("必须提供 --json 或 --file 参数");
  // Parameters are loaded before CallAndPrint gets involved, so bad input ends the run without a
  // gateway call.
  auto params = internal::client::LoadBizContent(opts.jsonStr, opts.filePath);
  if (!params) return std::unexpected(params.error());
  return gateway::CallAndPrint(deps, ctx, opts.method, *params);
}

}  // namespace

std::unique_ptr<cli::Command> NewCallCmd(const Deps& deps) {
  // The flags below store plain pointers into this struct, and parsing fills it before Run reads
  // it. Run's copy of the shared_ptr keeps it alive after this function returns. deps is captured
  // by reference instead, so it must outlive the command.
  auto opts = std::make_shared<CallOptions>();
  auto callCmd = std::make_unique<cli::Command>(cli::Command{
      .Use = "call --method<METHOD> [--json <JSON>] [--file <FILE>]",
      .Short = "通用的CorvellaAPI调用",
      .Long = kCallLong,
      .Run = [&deps, opts](cli::Context& ctx, cli::Command&, const cli::Args&) { return runCall(deps, ctx, *opts); },
  });
  // Shorthand 0 means none, so the flag table shows just the long name.
  cli::StringFlag(*callCmd, &opts->method, "method", 0, "", "接口方法名,如 erp.purch.create(必填)");
  cli::StringFlag(*callCmd, &opts->jsonStr, "json", 0, "", "业务参数JSON字符串,如'{\"vendCode\":\"123\"}'");
  cli::StringFlag(*callCmd, &opts->filePath, "file", 0, "", "从文件中读取业务参数JSON字符串");
  (void)cli::MarkFlagRequired(*callCmd, "method");
  (void)cli::MarkFlagFilename(*callCmd, "file");
  return callCmd;
}

}  // namespace cmd::api
