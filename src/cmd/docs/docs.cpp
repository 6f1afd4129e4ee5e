/*
 * Fills the docs group command, then sets up its get and list subcommands.
 */
#include "cmd/docs/docs.h"

namespace cmd::docs {

cli::Command DocsCmd;

void Setup() {
  DocsCmd = cli::Command{
      .Use = "docs",
      .Short = "获取CorvellaCLI的接口文档",
      .Long = "获取methods-docs.json文件 或者单个接口的详细定义，支持JSON格式输出,供开发人员参考或者AI智能体读取",
  };
  SetupGet();
  SetupList();
}

}  // namespace cmd::docs
