// depart search: looks departments up by name or code.
#include <array>
#include <string>

#include "cmd/commands.h"
#include "cmd/gateway_command.h"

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
//
// The result's bytes make a line four times its size: it goes out in pieces,
// never held whole.
void WriteDump(base::Sink& out, const base::Result<internal::client::Response>& outcome) {
  if (!outcome) {
    (void)out.Write("<nil>\n");
    return;
  }
  const auto& r = *outcome;
  std::string piece = "&{" + std::to_string(r.Code) + " " + r.Msg + " " + r.SubCode + " [";
  if (r.Result) {
    static const auto kDecimal = [] {
      std::array<std::string, 256> t;
      for (size_t b = 0; b < t.size(); ++b) t[b] = std::to_string(b);
      return t;
    }();
    constexpr size_t kPiece = size_t{64} * 1024;
    const std::string& bytes = *r.Result;
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (i) piece += ' ';
      piece += kDecimal[static_cast<unsigned char>(bytes[i])];
      if (piece.size() >= kPiece) {
        if (!out.Write(piece)) return;
        piece.clear();
      }
    }
  }
  piece += "] " + r.ContextID + "}\n";
  (void)out.Write(piece);
}

base::Result<> runSearch(const Deps& deps, cli::Context& ctx, const SearchOptions& opts) {
  if (opts.departName.empty() && opts.departCode.empty()) return base::Fail("必须提供 --name 或 --code 参数");
  json::Object params;
  params["departName"] = json::Value{opts.departName};
  params["departCode"] = json::Value{opts.departCode};
  params["pageIndex"] = json::Value{json::Number{"0"}};
  params["pageSize"] = json::Value{json::Number{"10"}};
  return gateway::CallAndPrint(deps, ctx, "erp.depart.query", std::move(params),
                               [&ctx](const auto& outcome) { WriteDump(ctx.out, outcome); });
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
