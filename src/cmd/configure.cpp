// configure: asks for the app key and secret and stores them.
#include "cmd/root.h"

namespace cmd {

namespace {

cli::Command configureCmd;

base::Result<> runConfigure(cli::Context&, cli::Command&, const cli::Args&) {
  return base::Fail("configure is not available yet");
}

}  // namespace

void SetupConfigure(cli::Command& root) {
  configureCmd = cli::Command{
      .Use = "configure",
      .Short = "配置开放平台appkey和appsecret",
      .Long = "配置开放平台appkey和appsecret",
      .Run = runConfigure,
  };
  cli::AddCommand(root, configureCmd);
}

}  // namespace cmd
