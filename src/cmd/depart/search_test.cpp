// depart search in-process: the record dumped, then the envelope or the
// failure.
#include <gtest/gtest.h>

#include "support/program.h"

namespace cmd::depart {
namespace {

using testsupport::Outcome;

// Neither flag shows a default, as both are empty strings.
const std::string kUsage =
    "Usage:\n"
    "  cvl-cli depart search [flags]\n"
    "\n"
    "Flags:\n"
    "      --code string   部门编号\n"
    "  -h, --help          help for search\n"
    "      --name string   部门名称\n";

struct DepartSearch : testsupport::CommandTest {
  DepartSearch() : CommandTest({"depart", "search"}, kUsage) {}
};

// The expected members are in order of name: departCode comes first although runSearch() sets
// departName first. The flag not given is still sent, as an empty string, and the page members are
// fixed numbers that no flag changes.
TEST_F(DepartSearch, Parameters) {
  struct Case {
    cli::Args flags;
    std::string biz;
  } cases[] = {
      {{"--code", "D1"}, R"({"departCode":"D1","departName":"","pageIndex":0,"pageSize":10})"},
      {{"--name", "研发 部"}, R"({"departCode":"","departName":"研发 部","pageIndex":0,"pageSize":10})"},
  };
  // An envelope without a result is enough for success here; this command does not look into it.
  program.transport.Answer({.body = R"({"code":200})"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.biz);
    program.transport.received.clear();
    auto ran = Run(c.flags);
    EXPECT_EQ(ran.status, 0) << ran.err;
    auto form = program.GatewayForm();
    EXPECT_EQ(form["method"], "erp.depart.query");
    EXPECT_EQ(form["bizcontent"], c.biz);
  }
}

// Pins the dump line byte for byte. For the first case the result {} is listed as its bytes 123
// 125, and the two spaces after "ok" enclose the empty subCode. A missing result gives [], but a
// null one gives the four bytes of the word. Spaces inside a result and a line break in msg reach
// the dump unchanged, while the envelope below it is indented anew and escapes the break.
TEST_F(DepartSearch, DumpThenEnvelopeOrFailure) {
  struct Case {
    testsupport::FakeTransport::Reply reply;
    Outcome outcome;
  } cases[] = {
      {{.body = R"({"code":200,"msg":"ok","result":{},"contextId":"c1"})"},
       {0,
        "&{200 ok  [123 125] c1}\n"
        "{\n  \"code\": 200,\n  \"msg\": \"ok\",\n  \"subCode\": \"\",\n  \"result\": {},\n  \"contextId\": "
        "\"c1\"\n}\n",
        ""}},
      {{.body = R"({"code":200})"},
       {0,
        "&{200   [] }\n"
        "{\n  \"code\": 200,\n  \"msg\": \"\",\n  \"subCode\": \"\",\n  \"result\": null,\n  \"contextId\": \"\"\n}\n",
        ""}},
      {{.body = R"({"code":200,"result":null})"},
       {0,
        "&{200   [110 117 108 108] }\n"
        "{\n  \"code\": 200,\n  \"msg\": \"\",\n  \"subCode\": \"\",\n  \"result\": null,\n  \"contextId\": \"\"\n}\n",
        ""}},
      {{.body = R"({"code":200,"msg":"两\n行","result":[ 1 ]})"},
       {0,
        "&{200 两\n行  [91 32 49 32 93] }\n"
        "{\n  \"code\": 200,\n  \"msg\": \"两\\n行\",\n  \"subCode\": \"\",\n  \"result\": [\n    1\n  ],\n"
        "  \"contextId\": \"\"\n}\n",
        ""}},
      // The dump comes before the failure, too.
      {{.body = R"({"code":500,"msg":"m","subCode":"s","contextId":"c"})"},
       {1, "&{500 m s [] c}\n", Error("API 返回错误: code=500, msg=m, subCode=s")}},
      {{.refused = "Could not connect to server"},
       {1, "<nil>\n",
        Error("调用API失败: 发送请求失败: Post \"https://open.corvella.com/open/openapi/do\": Could not connect to "
              "server")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome.out);
    // A reply with `refused` set stands for a call that got no response, which is dumped as <nil>.
    program.transport.Answer(c.reply);
    EXPECT_OUTCOME(program.Run({"depart", "search", "--code", "x"}), c.outcome);
  }
}

// The check for a name or code has to win over the one for credentials, so both credentials are
// taken away and the first two runs must still complain about the flags.
TEST_F(DepartSearch, NameOrCodeBeforeCredentials) {
  program.env.erase("CVL_APP_KEY");
  program.env.erase("CVL_APP_SECRET");
  // The second set gives both flags with empty values: what counts is the value, not whether the
  // flag was present.
  for (const cli::Args& args :
       {cli::Args{"depart", "search"}, cli::Args{"depart", "search", "--name", "", "--code="}}) {
    EXPECT_OUTCOME(program.Run(args), (Outcome{1, "", Error("必须提供 --name 或 --code 参数")}));
  }
  // Checked before the next run, which does get as far as the credentials.
  EXPECT_TRUE(program.secrets.calls.empty());
  EXPECT_OUTCOME(program.Run({"depart", "search", "--name", "n"}),
                 (Outcome{1, "", Error("未找到 appkey/appsecret，请运行 `cvl-cli configure` 进行设置")}));
  EXPECT_TRUE(program.transport.received.empty());
}

}  // namespace
}  // namespace cmd::depart
