// docs get in-process: the method's file by its escaped name.
#include <gtest/gtest.h>

#include "support/program.h"

namespace cmd::docs {
namespace {

using testsupport::FakeTransport;
using testsupport::Outcome;

// Runs docs get against a fake transport and compares exit status, output and error text. One test
// checks how a method name becomes a single escaped URL segment; the other makes runs fail before
// the request, during it, or while the body is unpacked. The fixture's transport records requests,
// so both tests empty that record before each run.
const std::string kMethods = "https://open.corvella.com/developer/vuvivovo/methods/";
const std::string kUsage =
    "Usage:\n"
    "  cvl-cli docs get [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help            help for get\n"
    "  -m, --method string   请输入方法名称\n";

struct DocsGet : testsupport::CommandTest {
  DocsGet() : CommandTest({"docs", "get"}, kUsage) {}
};

TEST_F(DocsGet, FetchesTheMethodsFile) {
  // In a/b c?d#e%f the reserved characters become %2F, %20, %3F, %23 and %25, so none can start a
  // new path segment, a query or a fragment. 部 becomes its three UTF-8 bytes E9 83 A8, while _ ~ -
  // and . stay as they are. The stray word foo is ignored because the flag is present.
  struct Case {
    cli::Args flags;
    std::string url;
  } cases[] = {
      {{"--method", "erp.purchreturn.get"}, kMethods + "erp.purchreturn.get.json"},
      {{"-m", "erp.purchreturn.get"}, kMethods + "erp.purchreturn.get.json"},
      {{"foo", "--method", "bar"}, kMethods + "bar.json"},
      {{"--method", "a/b c?d#e%f"}, kMethods + "a%2Fb%20c%3Fd%23e%25f.json"},
      {{"--method", "部_~-."}, kMethods + "%E9%83%A8_~-..json"},
  };
  program.transport.Answer({.body = "{}"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    program.transport.received.clear();
    EXPECT_OUTCOME(Run(c.flags), (Outcome{0, "{}", ""}));
    ASSERT_EQ(program.transport.received.size(), 1u);
    EXPECT_EQ(program.transport.received[0].method, "GET");
    EXPECT_EQ(program.transport.received[0].url, c.url);
    EXPECT_EQ(program.transport.received[0].body, std::nullopt);
  }
}

TEST_F(DocsGet, Failures) {
  // The last case drops the final 4 bytes, which belong to the length field closing the second
  // gzip member. Its text is therefore complete on the output although the run ends with status 1.
  const std::string whole = testsupport::Gzip("first half, ") + testsupport::Gzip("second half");
  struct Case {
    const char* name;
    cli::Args args;
    FakeTransport::Reply reply;
    Outcome outcome;
  } cases[] = {
      {"no method", {"docs", "get"}, {}, Failed("required flag(s) \"method\" not set")},
      {"a word is no method",
       {"docs", "get", "erp.purchreturn.get"},
       {},
       Failed("required flag(s) \"method\" not set")},
      {"empty method", {"docs", "get", "--method="}, {}, Failed("请输入方法名称")},
      {"not found",
       {"docs", "get", "-m", "x"},
       {.status = 404, .body = "missing"},
       Failed("HTTP请求失败,方法详细定义文件返回状态码:status=404")},
      {"no connection",
       {"docs", "get", "-m", "x"},
       {.refused = "SSL certificate problem: unable to get local issuer certificate"},
       Failed("获取方法详细定义失败：Get \"" + kMethods +
              "x.json\": SSL certificate problem: unable to get local issuer certificate")},
      {"gzip member cut",
       {"docs", "get", "-m", "x"},
       {.body = whole.substr(0, whole.size() - 4), .encoding = "gzip"},
       {1, "first half, second half", "Error: the gzip-encoded body ends early\n" + kUsage + "\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    program.transport.Reset();
    program.transport.Answer(c.reply);
    EXPECT_OUTCOME(program.Run(c.args), c.outcome);
    // A request goes out only when the flag has a value: docs get -m x is 4 words and sends one,
    // while the cases of 2 or 3 words stop earlier.
    EXPECT_EQ(program.transport.received.size(), c.args.size() > 3 ? 1u : 0u);
  }
}

}  // namespace
}  // namespace cmd::docs
