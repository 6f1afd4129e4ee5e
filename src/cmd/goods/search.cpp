// goods search: looks a goods record up by its goods number.
#include "cmd/api/present.h"
#include "cmd/goods/goods.h"
#include "internal/client/cvlopenapi.h"

namespace cmd::goods {

cli::Command SearchCmd;

namespace {

std::string goodsNo;

base::Result<> runSearch(cli::Context& ctx, cli::Command&, const cli::Args&) {
  if (goodsNo.empty()) return base::Fail("goodsno is required");
  json::Object params;
  params["goodsCode"] = json::Value{goodsNo};
  params["pageIndex"] = json::Value{json::Number{"0"}};
  params["pageSize"] = json::Value{json::Number{"10"}};
  auto client = api::NewClient(ctx);
  if (!client) return std::unexpected(client.error());
  return api::PresentResult(ctx, client->Post("erp-goods.goods.getforqimen", "", std::move(params)));
}

}  // namespace

void SetupSearch() {
  SearchCmd = cli::Command{
      .Use = "search",
      .Short = "货品档案查询接口",
      .Long = "货品档案查询接口,根据货品编号查询货品档案信息",
      .Run = runSearch,
  };
  cli::StringFlag(SearchCmd, &goodsNo, "goodsno", 'g', "", "货品编号");
  cli::AddCommand(GoodsCmd, SearchCmd);
}

}  // namespace cmd::goods
