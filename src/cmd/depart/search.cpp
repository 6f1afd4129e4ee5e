// depart search: looks departments up by name or code.
#include "cmd/api/client.h"
#include "cmd/api/envelope.h"
#include "cmd/commands.h"
#include "internal/client/cvlopenapi.h"

namespace cmd::depart {

namespace {

struct SearchOptions {
  std::string departName;
  std::string departCode;
};

// A plain rendering of the envelope record: its fields in order, texts raw,
// the result as the list of its bytes. This line comes before the envelope
// on standard output and is part of the command's required output: scripts
// of users parse it, so it stays byte for byte, odd as it looks.
std::string Dump(const base::Result<internal::client::Response>& outcome) {
  if (!outcome) return "<nil>";
  const auto& r = *outcome;
  std::string out = "&{" + std::to_string(r.Code) + " " + r.Msg + " " + r.SubCode + " [";
  if (r.Result) {
    for (size_t i = 0; i < r.Result->size(); ++i) {
      if (i) out += ' ';
      out += std::to_string(static_cast<unsigned char>((*r.Result)[i]));
    }
  }
  return out + "] " + r.ContextID + "}";
}

base::Result<> runSearch(const Deps& deps, cli::Context& ctx, const SearchOptions& opts) {
  if (opts.departName.empty() && opts.departCode.empty()) return base::Fail("必须提供 --name 或 --code 参数");
  json::Object params;
  params["departName"] = json::Value{opts.departName};
  params["departCode"] = json::Value{opts.departCode};
  params["pageIndex"] = json::Value{json::Number{"0"}};
  params["pageSize"] = json::Value{json::Number{"10"}};
  auto client = api::NewClient(deps);
  if (!client) return std::unexpected(client.error());
  auto outcome = client->Post("erp.depart.query", "", std::move(params));
  (void)ctx.out.Write(Dump(outcome) + "\n");
  return api::PresentResult(ctx, outcome);
}

}  // namespace

std::unique_ptr<cli::Command> NewSearchCmd(const Deps& deps) {
  auto opts = std::make_shared<SearchOptions>();
  auto SearchCmd = std::make_unique<cli::Command>(cli::Command{
      .Use = "search",
      .Short = "根据部门名称或者部门编号查询部门信息",
      .Long = "根据部门名称或者部门编号查询部门信息",
      .Run = [&deps, opts](cli::Context& ctx, cli::Command&, const cli::Args&) { return runSearch(deps, ctx, *opts); },
  });
  cli::StringFlag(*SearchCmd, &opts->departName, "name", 0, "", "部门名称");
  cli::StringFlag(*SearchCmd, &opts->departCode, "code", 0, "", "部门编号");
  return SearchCmd;
}

}  // namespace cmd::depart
