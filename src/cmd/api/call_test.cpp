// api call in-process, beyond the cases of tests/golden/api_call.golden
// (which golden_test plays in-process too): the form the clock fixes, the
// secret store left alone by a refusal, answers that only a fake sends,
// redirects and the time-out.
#include <gtest/gtest.h>

#include <fstream>

#include "support/program.h"
#include "support/scratch.h"
#include "support/timezone.h"

namespace cmd::api {
namespace {

using testsupport::FakeTransport;
using testsupport::Outcome;

const std::string kUsage =
    "Usage:\n"
    "  cvl-cli api call --method<METHOD> [--json <JSON>] [--file <FILE>] [flags]\n"
    "\n"
    "Flags:\n"
    "      --file string     从文件中读取业务参数JSON字符串\n"
    "  -h, --help            help for call\n"
    "      --json string     业务参数JSON字符串,如'{\"vendCode\":\"123\"}'\n"
    "      --method string   接口方法名,如 erp.purch.create(必填)\n";

// Files for --file, in a directory of the test's own.
class Files {
 public:
  // Writes `text` to the file `name` and returns its path.
  std::string Put(const std::string& name, const std::string& text) {
    std::ofstream(dir_.path() / name, std::ios::binary) << text;
    return Path(name);
  }
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }
  std::string Dir() const { return dir_.path().string(); }

 private:
  testsupport::ScratchDir dir_{"cvl-call-test"};
};

struct Call : testsupport::CommandTest {
  Call() : CommandTest({"api", "call"}, kUsage) {}
  Files files;
  void SetUp() override { program.transport.Answer({.body = R"({"code":200})"}); }
};

// The whole form, signature and all, is fixed by the clock of the run (in
// the local time zone) and the credentials.
TEST_F(Call, SignsWithTheClockItIsGiven) {
  Outcome ran;
  {
    testsupport::TimeZone zone("CST-8");
    ran = program.Run({"api", "call", "--method", "erp.test", "--json", R"({"a":1})"});
  }
  ASSERT_EQ(ran.status, 0) << ran.err;
  ASSERT_EQ(program.transport.received.size(), 1u);
  EXPECT_EQ(program.transport.received[0].body,
            "appkey=TestKey&bizcontent=%7B%22a%22%3A1%7D&contenttype=json&method=erp.test"
            "&sign=6651c7e811569ef393aca3b4d89621a7&timestamp=2023-11-15+06%3A13%3A20&version=v1.0");
}

// Refused before the credentials are looked up or anything is sent: the
// secret store is never asked. (What each refusal prints is in
// tests/golden/api_call.golden, which golden_test plays in-process too.)
TEST_F(Call, RefusedBeforeTheCredentials) {
  const std::string bom = files.Put("bom.json", "\xef\xbb\xbf{}");
  const std::string empty = files.Put("empty.json", "");
  const std::string array = files.Put("arr.json", "[1]\n");
  const cli::Args cases[] = {
      {"--method", "m"},
      {"--method", "m", "--json", ""},
      {"--method", "m", "--json", "x"},
      {"--method", "m", "--json", "{} {}"},
      {"--method", "m", "--json", R"({"a":1)"},
      {"--method", "m", "--json", "[]"},
      {"--method", "m", "--json", "\"s\""},
      {"--method", "m", "--json", "12"},
      {"--method", "m", "--json", "true"},
      {"--method", "m", "--file", files.Path("missing.json")},
      {"--method", "m", "--file", files.Dir()},
      {"--method", "m", "--file", bom, "--json", "{}"},
      {"--method", "m", "--file", empty},
      {"--method", "m", "--file", array},
      {"--json", "{}"},
  };
  program.env.erase("CVL_APP_KEY");
  program.env.erase("CVL_APP_SECRET");
  for (const cli::Args& args : cases) {
    SCOPED_TRACE(args.back());
    EXPECT_EQ(Run(args).status, 1);
  }
  EXPECT_TRUE(program.secrets.calls.empty());
  // Good parameters: the credentials are looked for in the store, and not
  // found.
  EXPECT_OUTCOME(program.Run({"api", "call", "--method", "m", "--json", "{}"}),
                 Failed("未找到 appkey/appsecret，请运行 `cvl-cli configure` 进行设置"));
  EXPECT_EQ(program.secrets.calls, (std::vector<std::string>{"get app_key", "get app_secret"}));
  EXPECT_TRUE(program.transport.received.empty());
}

// What only the fake transport can send (the envelopes and failures of a
// well-formed answer are tests/golden/api_call.golden's cases).
TEST_F(Call, Answers) {
  const std::string envelope = R"({"code":200,"msg":"in two members","result":{"data":[1,2]}})";
  struct Case {
    const char* name;
    FakeTransport::Reply reply;
    Outcome outcome;
  } cases[] = {
      {"gzip in two members",
       {.body = testsupport::Gzip(envelope.substr(0, 20)) + testsupport::Gzip(envelope.substr(20)), .encoding = "gzip"},
       {0,
        "{\n  \"code\": 200,\n  \"msg\": \"in two members\",\n  \"subCode\": \"\",\n  \"result\": {\n    \"data\": [\n"
        "      1,\n      2\n    ]\n  },\n  \"contextId\": \"\"\n}\n",
        ""}},
      {"no connection",
       {.refused = "Could not connect to server"},
       Failed("调用API失败: 发送请求失败: Post \"https://open.corvella.com/open/openapi/do\": Could not connect to "
              "server")},
      {"body cut short",
       {.body = R"({"code":200,"msg":"long enough"})", .cut_after = 10},
       Failed("调用API失败: 读取响应体失败: transfer closed with 22 bytes remaining to read")},
      {"gzip cut short",
       {.body = testsupport::Gzip(envelope).substr(0, 30), .encoding = "gzip"},
       Failed("调用API失败: 读取响应体失败: the gzip-encoded body ends early")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    program.transport.Answer(c.reply);
    EXPECT_OUTCOME(program.Run({"api", "call", "--method", "erp.test", "--json", "{}"}), c.outcome);
  }
}

// A 302 turns the POST into a GET without the form; a redirect to plain
// http is refused before anything goes there.
TEST_F(Call, Redirects) {
  program.transport.Reset();
  program.transport.On("POST", testsupport::kGatewayUrl, FakeTransport::Redirect(302, "/moved"), 1)
      .On("GET", "https://open.corvella.com/moved", {.body = R"({"code":200})"});
  auto ran = program.Run({"api", "call", "--method", "erp.test", "--json", "{}"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  ASSERT_EQ(program.transport.received.size(), 2u);
  EXPECT_EQ(program.transport.received[1].method, "GET");
  EXPECT_EQ(program.transport.received[1].body, std::nullopt);

  program.transport.Reset();
  program.transport.Answer(FakeTransport::Redirect(307, "http://open.corvella.com/open/openapi/do"));
  EXPECT_OUTCOME(program.Run({"api", "call", "--method", "erp.test", "--json", "{}"}),
                 Failed("调用API失败: 发送请求失败: Post \"https://open.corvella.com/open/openapi/do\": redirect to "
                        "\"http://open.corvella.com/open/openapi/do\" refused: scheme \"http\" is not https"));
  EXPECT_EQ(program.transport.received.size(), 1u);
}

// The whole exchange is bounded by the settings' gateway time-out.
struct CallLimits : testsupport::CommandTest {
  CallLimits()
      : CommandTest({"api", "call"}, kUsage,
                    Settings{.base_url = testsupport::kPlatform, .gateway_timeout = std::chrono::milliseconds(50)}) {}
};

TEST_F(CallLimits, GatewayTimeOut) {
  program.transport.Answer({.stall_before_header = true});
  EXPECT_OUTCOME(
      program.Run({"api", "call", "--method", "erp.test", "--json", "{}"}),
      Failed("调用API失败: 发送请求失败: Post \"https://open.corvella.com/open/openapi/do\": operation timed out"));
  program.transport.Answer({.body = R"({"code":200,"msg":"0123456789"})", .stall_after = 5});
  EXPECT_OUTCOME(program.Run({"api", "call", "--method", "erp.test", "--json", "{}"}),
                 Failed("调用API失败: 读取响应体失败: operation timed out"));
}

}  // namespace
}  // namespace cmd::api
