// goods search: looks a goods record up by its goods number.
#include "cmd/goods/goods.h"

namespace cmd::goods {

cli::Command SearchCmd;

namespace {

std::string goodsNo;

base::Result<> runSearch(cli::Context&, cli::Command&, const cli::Args&) {
  return base::Fail("goods search is not available yet");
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
