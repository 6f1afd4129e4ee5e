// goods search: looks a goods record up by its goods number.
#include "cmd/commands.h"
#include "cmd/gateway_command.h"

namespace cmd::goods {

namespace {

// Looks up a goods record: the flag's value lands in SearchOptions, and runSearch turns it into a
// gateway call whose envelope is printed.
struct SearchOptions {
  std::string goodsNo;
};

base::Result<> runSearch(const Deps& deps, cli::Context& ctx, const SearchOptions& opts) {
  // Checked before the gateway call, so a missing number is reported even when no credentials are
  // set.
  if (opts.goodsNo.empty()) return base::Fail("goodsno is required");
  json::Object params;
  params["goodsCode"] = json::Value{opts.goodsNo};
  params["pageIndex"] = json::Value{json::Number{"0"}};
  params["pageSize"] = json::Value{json::Number{"10"}};
  return gateway::CallAndPrint(deps, ctx, "erp-goods.goods.getforqimen", std::move(params));
}

}  // namespace

std::unique_ptr<cli::Command> NewSearchCmd(const Deps& deps) {
  // The flag holds a bare pointer into opts; the handler's shared pointer keeps that target alive
  // after this function returns.
  auto opts = std::make_shared<SearchOptions>();
  auto SearchCmd = std::make_unique<cli::Command>(cli::Command{
      .Use = "search",
      .Short = "货品档案查询接口",
      .Long = "货品档案查询接口,根据货品编号查询货品档案信息",
      .Run = [&deps, opts](cli::Context& ctx, cli::Command&, const cli::Args&) { return runSearch(deps, ctx, *opts); },
  });
  cli::StringFlag(*SearchCmd, &opts->goodsNo, "goodsno", 'g', "", "货品编号");
  return SearchCmd;
}

}  // namespace cmd::goods
