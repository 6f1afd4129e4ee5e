/*
 * Builds the whole command tree and runs it once for the process. NewRootCmd makes the root with
 * its guide text, attaches configure, then walks the kGroups table, creating each group and
 * calling the factories listed for it. Main passes that tree to cli::Execute and turns the result
 * into an exit status. The dependencies are handed to each factory while the tree is built, so the
 * table itself holds no state of a run.
 */
#include "cmd/root.h"

#include <memory>
#include <vector>

#include "base/version.h"
#include "cmd/commands.h"
#include "cmd/docs/fetch.h"

namespace cmd {

namespace {

// The guide on the root's help page, written for the AI agents that drive
// the tool. Its addresses come from the platform's base URL.
std::string GuideText(const std::string& site) {
  // The site must come without a trailing slash, since one is added right after it. IndexUrl and
  // MethodUrl build the document addresses from the same value, so the help page follows the
  // configured base URL.
  return "Corvella开放平台的CLI工具，用于调用Corvella开放平台的API。Corvella开放平台地址：" + site +
         "/\n"
         "## Corvella CLI (cvl-cli) 使用指南\n"
         "### 快速开始\n"
         "1.安装好以后，需要先通过cvl-cli configure 配置Corvella的访问凭证。\n"
         "\n"
         "### 核心指令\n"
         "凡是需要操作Corvella系统中的订单、货品等资源时，必须使用cvl-cli命令行工具，核心调用方式为：\n"
         "cvl-cli api call --method <接口方法名> --json <业务参数JSON> 或者 --file <参数文件路径>\n"
         "\n"
         "### API 定义\n"
         "所有接口定义都遵循“两阶段文档”规范：\n"
         "1.  **方法列表**：" +
         docs::IndexUrl(site) +
         "\n"
         "    首次加载时必须解析该文件，获取所有可用方法（例如 erp.purchreturn.get）、方法摘要及其 detailUrl。\n"
         "2.  **方法详情**：按需从 detailUrl 加载单个方法的定义（例如 " +
         docs::MethodUrl(site, "erp.purchreturn.get") +
         "），\n"
         "    其中包含请求参数结构、响应格式和示例。\n"
         "\n"
         "### 备选获取方式\n"
         "部分AI应用受网络策略限制无法访问外部地址，为此cvl-cli提供了docs子命令，可在命令行中获取接口定义：\n"
         "1.cvl-cli docs list：获取所有可用方法的索引（作用同 methods-index.json）\n"
         "2.cvl-cli docs get <method>：获取指定方法的详细定义（作用同 {method}.json）\n"
         "\n"
         "### 调用规则\n"
         "1.  **参数封装**：将方法定义中 request.schema 下的JSON对象直接作为 --json 的值传入，\n"
         "    工具会自动完成 bizcontent 封装、公共参数填充和签名计算。\n"
         "2.  **必填验证**：AI模型必须校验所有必填字段（request.schema 中的 required 数组），缺失时向用户询问。\n"
         "3.  **输出解析**：调用成功后返回统一格式的JSON（包含 code、msg、result 等字段），\n"
         "    AI模型从 result.data 中提取业务数据并展示给用户。\n"
         "\t\n"
         "### 注意事项\n"
         "1.  复杂参数建议使用 --file 传入，避免 shell 转义问题，特别是包含特殊字符【\\ \" '】时 \n"
         "2.  通用命令 api call 只需提供 method 和 bizcontent JSON。\n"
         "3.  goods search 等业务模块命令会校验参数，并输出友好的结果。\n"
         "4.  复杂的业务参数可以通过 --json 字符串或 --file 文件传入。\n"
         "5.  签名、时间戳和公共参数均由工具自动处理。\n"
         "6.  工具支持 Windows、macOS（Intel 和 ARM）以及 Linux。\n";
}

using NewCmd = std::unique_ptr<cli::Command> (*)(const Deps&);

// The groups under the root, in the order they are attached (after
// configure), each with its commands in theirs.
struct Group {
  const char* Use;
  const char* Short;
  const char* Long;
  // These are plain function pointers, which lets one constant table serve every tree; each call
  // makes a new command bound to the deps it is given.
  std::vector<NewCmd> commands;
};

// A command joins the tree by having its factory listed here under its group; NewRootCmd needs no
// change for it.
const Group kGroups[] = {
    {"api", "通用的API接口调用相关命令", "直接调用开放平台任意接口，需要提供 method 和业务参数。", {api::NewCallCmd}},
    {"depart", "部门相关命令", "部门相关命令", {depart::NewSearchCmd}},
    {"goods", "货品档案相关接口", "", {goods::NewSearchCmd}},
    {"company", "公司相关命令", "公司相关命令", {company::NewCompanyQueryCmd}},
    {"docs",
     "获取CorvellaCLI的接口文档",
     "获取methods-docs.json文件 或者单个接口的详细定义，支持JSON格式输出,供开发人员参考或者AI智能体读取",
     {docs::NewGetCmd, docs::NewListCmd}},
};

}  // namespace

std::unique_ptr<cli::Command> NewRootCmd(const Deps& deps) {
  auto rootCmd = std::make_unique<cli::Command>(cli::Command{
      .Use = "cvl-cli",
      .Short = "Corvella开放平台的CLI工具",
      .Long = GuideText(deps.settings.base_url),
      .Version = base::kVersion,
  });
  cli::AddCommand(*rootCmd, NewConfigureCmd(deps));
  for (const Group& group : kGroups) {
    // AddCommand takes over the new group and returns a reference to it, through which the group's
    // own commands are attached.
    cli::Command& groupCmd = cli::AddCommand(
        *rootCmd,
        std::make_unique<cli::Command>(cli::Command{.Use = group.Use, .Short = group.Short, .Long = group.Long}));
    for (NewCmd make : group.commands) cli::AddCommand(groupCmd, make(deps));
  }
  return rootCmd;
}

int Main(const Deps& deps, cli::Context& ctx, const cli::Args& args) {
  // The tree owns the handlers, so it has to live until Execute returns.
  auto root = NewRootCmd(deps);
  // A false result means that the run ended with an error, and each such error gives the same
  // status 1.
  return cli::Execute(*root, ctx, args) ? 0 : 1;
}

}  // namespace cmd
