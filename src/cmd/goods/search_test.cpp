// goods search in-process.
#include <gtest/gtest.h>

#include "support/program.h"

namespace cmd::goods {
namespace {

using testsupport::Outcome;

// Runs goods search against a fake transport and secret store, comparing the printed envelope or
// error and the form sent to the gateway. Besides the spellings of the flag, it fixes the order of
// the checks: goods number first, credentials next, the request last.
const std::string kUsage =
    "Usage:\n"
    "  cvl-cli goods search [flags]\n"
    "\n"
    "Flags:\n"
    "  -g, --goodsno string   货品编号\n"
    "  -h, --help             help for search\n";

struct GoodsSearch : testsupport::CommandTest {
  GoodsSearch() : CommandTest({"goods", "search"}, kUsage) {}
};

TEST_F(GoodsSearch, EveryFormOfTheFlagSendsTheSame) {
  program.transport.Answer({.body = R"({"code":200,"result":{"n":1}})"});
  for (const cli::Args& flags :
       {cli::Args{"-g", "G-1"}, cli::Args{"--goodsno", "G-1"}, cli::Args{"-gG-1"}, cli::Args{"--goodsno=G-1"}}) {
    SCOPED_TRACE(flags[0]);
    program.transport.received.clear();
    // The answer has only code and result, yet all five members of the envelope are printed, with
    // msg, subCode and contextId as empty strings.
    EXPECT_OUTCOME(
        Run(flags),
        (Outcome{0,
                 "{\n  \"code\": 200,\n  \"msg\": \"\",\n  \"subCode\": \"\",\n  \"result\": {\n    \"n\": 1\n"
                 "  },\n  \"contextId\": \"\"\n}\n",
                 ""}));
    auto form = program.GatewayForm();
    EXPECT_EQ(form["method"], "erp-goods.goods.getforqimen");
    EXPECT_EQ(form["bizcontent"], R"({"goodsCode":"G-1","pageIndex":0,"pageSize":10})");
  }
}

TEST_F(GoodsSearch, Failures) {
  // The last two cases fail at different levels. An answer whose own code is 404 is reported by
  // code, msg and subCode, while an exchange that ends with HTTP status 503 gets the failed-call
  // prefix, then the status and body.
  struct Case {
    const char* name;
    cli::Args args;
    testsupport::FakeTransport::Reply reply;
    Outcome outcome;
  } cases[] = {
      {"no goods number", {"goods", "search"}, {}, Failed("goodsno is required")},
      {"empty goods number", {"goods", "search", "-g", ""}, {}, Failed("goodsno is required")},
      {"flag without its value", {"goods", "search", "-g"}, {}, Failed("flag needs an argument: 'g' in -g")},
      {"gateway error",
       {"goods", "search", "-g", "G"},
       {.body = R"({"code":404,"msg":"none","subCode":"E"})"},
       Failed("API 返回错误: code=404, msg=none, subCode=E")},
      {"HTTP error",
       {"goods", "search", "-g", "G"},
       {.status = 503, .body = "busy"},
       Failed("调用API失败: HTTP请求失败: status=503, body=busy")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    program.transport.Answer(c.reply);
    EXPECT_OUTCOME(program.Run(c.args), c.outcome);
  }
}

TEST_F(GoodsSearch, GoodsNumberBeforeCredentials) {
  program.env.erase("CVL_APP_KEY");
  program.env.erase("CVL_APP_SECRET");
  EXPECT_OUTCOME(program.Run({"goods", "search"}), Failed("goodsno is required"));
  // The missing number must end the run before the secret store is asked; the second run has a
  // number and so gets as far as the credentials.
  EXPECT_TRUE(program.secrets.calls.empty());
  EXPECT_OUTCOME(program.Run({"goods", "search", "-g", "G"}),
                 Failed("未找到 appkey/appsecret，请运行 `cvl-cli configure` 进行设置"));
  // This covers both runs: neither may reach the transport.
  EXPECT_TRUE(program.transport.received.empty());
}

}  // namespace
}  // namespace cmd::goods
