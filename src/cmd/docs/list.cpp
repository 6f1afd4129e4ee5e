// docs list: prints the platform's method index.
#include "cmd/docs/docs.h"

namespace cmd::docs {

cli::Command ListCmd;

namespace {

base::Result<> listMethodsIndex(cli::Context&, cli::Command&, const cli::Args&) {
  return base::Fail("docs list is not available yet");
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
