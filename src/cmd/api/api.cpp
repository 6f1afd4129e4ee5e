/*
 * Builds the api group; SetupCall must follow the assignment, which replaces ApiCmd entirely.
 */
#include "cmd/api/api.h"

namespace cmd::api {

cli::Command ApiCmd;

void Setup() {
  ApiCmd = cli::Command{
      .Use = "api",
      .Short = "通用的API接口调用相关命令",
      .Long = "直接调用开放平台任意接口，需要提供 method 和业务参数。",
  };
  SetupCall();
}

}  // namespace cmd::api
