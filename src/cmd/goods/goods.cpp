/*
 * Builds the goods group in a global, then runs SetupSearch.
 */
#include "cmd/goods/goods.h"

namespace cmd::goods {

cli::Command GoodsCmd;

void Setup() {
  GoodsCmd = cli::Command{.Use = "goods", .Short = "货品档案相关接口"};
  SetupSearch();
}

}  // namespace cmd::goods
