// api call in-process: parameters in, the signed form out, the envelope
// printed or the failure reported, byte for byte.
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

TEST_F(Call, WhatIsSent) {
  const std::string from_file = files.Put("p.json", R"({"from":"file"})");
  struct Case {
    cli::Args args;
    std::string method, biz;
  } cases[] = {
      {{"--json", "{}"}, "erp.test", "{}"},
      {{"--json", "null"}, "erp.test", "null"},
      {{"--json", " \t{\"b\":1}\n "}, "erp.test", R"({"b":1})"},
      // Members sorted, numbers as written, <&> escaped.
      {{"--json", R"({"z":"<&>","a":1.0,"a":2.50,"big":12345678901234567890123,"e":1E3,"n":null})"},
       "erp.test",
       R"({"a":2.50,"big":12345678901234567890123,"e":1E3,"n":null,"z":"\u003c\u0026\u003e"})"},
      {{"--json", R"({"s":"中\u00e9\n\t\u0001","nested":{"y":[true,false,{"b":0,"a":-0.5e-3}]}})"},
       "erp.test",
       R"({"nested":{"y":[true,false,{"a":-0.5e-3,"b":0}]},"s":"中é\n\t\u0001"})"},
      {{"--file", "", "--json", R"({"k":"v"})"}, "erp.test", R"({"k":"v"})"},
      // The file wins over the text.
      {{"--json", "not json", "--file", from_file}, "erp.test", R"({"from":"file"})"},
      {{"--method=", "--json", "{}"}, "", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    program.transport.received.clear();
    cli::Args args = {"--method", "erp.test"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto ran = Run(args);
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    auto form = program.GatewayForm();
    EXPECT_EQ(form["appkey"], testsupport::kAppKey);
    EXPECT_EQ(form["method"], c.method);
    EXPECT_EQ(form["bizcontent"], c.biz);
  }
}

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

// Refused before the credentials are looked up or anything is sent.
TEST_F(Call, BadParameters) {
  const std::string bom = files.Put("bom.json", "\xef\xbb\xbf{}");
  const std::string empty = files.Put("empty.json", "");
  const std::string array = files.Put("arr.json", "[1]\n");
  const std::string missing = files.Path("missing.json");
  struct Case {
    cli::Args args;
    std::string message;
  } cases[] = {
      {{}, "必须提供 --json 或 --file 参数"},
      {{"--json", ""}, "必须提供 --json 或 --file 参数"},
      {{"--json", "x"},
       "json字符串格式错误: invalid character 'x' looking for beginning of value, json字符串: x,请尝试--file 方式"},
      {{"--json", "{} {}"},
       "json字符串格式错误: invalid character '{' after top-level value, json字符串: {} {},请尝试--file 方式"},
      {{"--json", R"({"a":1)"},
       "json字符串格式错误: unexpected end of JSON input, json字符串: {\"a\":1,请尝试--file 方式"},
      {{"--json", "[]"},
       "json字符串格式错误: json: cannot unmarshal array into business parameters of type object, json字符串: "
       "[],请尝试--file 方式"},
      {{"--json", "\"s\""},
       "json字符串格式错误: json: cannot unmarshal string into business parameters of type object, json字符串: "
       "\"s\",请尝试--file 方式"},
      {{"--json", "12"},
       "json字符串格式错误: json: cannot unmarshal number into business parameters of type object, json字符串: "
       "12,请尝试--file 方式"},
      {{"--json", "true"},
       "json字符串格式错误: json: cannot unmarshal bool into business parameters of type object, json字符串: "
       "true,请尝试--file 方式"},
      {{"--file", missing}, "读取文件失败: open " + missing + ": no such file or directory"},
      {{"--file", files.Dir()}, "读取文件失败: read " + files.Dir() + ": is a directory"},
      {{"--file", bom, "--json", "{}"},
       "文件不是合法的json格式: invalid character 'ï' looking for beginning of value, 文件内容: \xef\xbb\xbf{}"},
      {{"--file", empty}, "文件不是合法的json格式: unexpected end of JSON input, 文件内容: "},
      {{"--file", array},
       "文件不是合法的json格式: json: cannot unmarshal array into business parameters of type object, 文件内容: "
       "[1]\n"},
  };
  program.env.erase("CVL_APP_KEY");
  program.env.erase("CVL_APP_SECRET");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    cli::Args args = {"--method", "m"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_OUTCOME(Run(args), Failed(c.message));
  }
  EXPECT_OUTCOME(program.Run({"api", "call", "--json", "{}"}), Failed("required flag(s) \"method\" not set"));
  EXPECT_TRUE(program.secrets.calls.empty());
  // Good parameters: the credentials are looked for, and not found.
  EXPECT_OUTCOME(program.Run({"api", "call", "--method", "m", "--json", "{}"}),
                 Failed("未找到 appkey/appsecret，请运行 `cvl-cli configure` 进行设置"));
  EXPECT_EQ(program.secrets.calls, (std::vector<std::string>{"get app_key", "get app_secret"}));
  EXPECT_TRUE(program.transport.received.empty());
}

const std::string kEmptyData =
    "{\n"
    "  \"code\": 200,\n"
    "  \"msg\": \"\",\n"
    "  \"subCode\": \"\",\n"
    "  \"result\": {\n"
    "    \"data\": []\n"
    "  },\n"
    "  \"contextId\": \"\"\n"
    "}\n";

const std::string kRelaid =
    "{\n"
    "  \"code\": 200,\n"
    "  \"msg\": \"a\\u003cb\\u0026中\",\n"
    "  \"subCode\": \"S\",\n"
    "  \"result\": {\n"
    "    \"k\": \"x\\u003cy\\u00e9\\u003e\",\n"
    "    \"k\": 1,\n"
    "    \"arr\": [],\n"
    "    \"o\": {},\n"
    "    \"n\": 1.50E3,\n"
    "    \"l\": [\n"
    "      null,\n"
    "      true,\n"
    "      {\n"
    "        \"x\": \"\\u2028\"\n"
    "      }\n"
    "    ]\n"
    "  },\n"
    "  \"contextId\": \"ctx-1\"\n"
    "}\n";

TEST_F(Call, Answers) {
  const std::string envelope = R"({"code":200,"msg":"in two members","result":{"data":[1,2]}})";
  struct Case {
    const char* name;
    FakeTransport::Reply reply;
    Outcome outcome;
  } cases[] = {
      {"empty data", {.body = R"({"code":200,"result":{"data":[]}})"}, {0, kEmptyData, ""}},
      {"laid out again",
       {.body = "{\"code\":200,\"msg\":\"a<b&中\",\"SubCode\":\"S\",\"result\":{ \"k\" : \"x<y\\u00e9>\", \"k\":1, "
                "\"arr\":[ ], \"o\":{ }, \"n\":1.50E3, \"l\":[null,true,{\"x\":\"\xe2\x80\xa8\"}] }, "
                "\"contextId\":\"ctx-1\", \"extra\":1}"},
       {0, kRelaid, ""}},
      {"no result",
       {.body = R"({"code":200})"},
       {0,
        "{\n  \"code\": 200,\n  \"msg\": \"\",\n  \"subCode\": \"\",\n  \"result\": null,\n  \"contextId\": \"\"\n}\n",
        ""}},
      {"text result",
       {.body = R"({"code":200,"result":"<"})"},
       {0,
        "{\n  \"code\": 200,\n  \"msg\": \"\",\n  \"subCode\": \"\",\n  \"result\": \"\\u003c\",\n  \"contextId\": "
        "\"\"\n}\n",
        ""}},
      {"gzip in two members",
       {.body = testsupport::Gzip(envelope.substr(0, 20)) + testsupport::Gzip(envelope.substr(20)), .encoding = "gzip"},
       {0,
        "{\n  \"code\": 200,\n  \"msg\": \"in two members\",\n  \"subCode\": \"\",\n  \"result\": {\n    \"data\": [\n"
        "      1,\n      2\n    ]\n  },\n  \"contextId\": \"\"\n}\n",
        ""}},
      // Only gzip was asked for: another encoding is read as it came.
      {"encoding not asked for",
       {.body = R"({"code":200,"msg":"as sent"})", .encoding = "br"},
       {0,
        "{\n  \"code\": 200,\n  \"msg\": \"as sent\",\n  \"subCode\": \"\",\n  \"result\": null,\n"
        "  \"contextId\": \"\"\n}\n",
        ""}},
      {"gateway error",
       {.body = R"({"code":500,"msg":"boom","subCode":"E1","contextId":"c9"})"},
       Failed("API 返回错误: code=500, msg=boom, subCode=E1")},
      {"no code", {.body = "{}"}, Failed("API 返回错误: code=0, msg=, subCode=")},
      {"null", {.body = "null"}, Failed("API 返回错误: code=0, msg=, subCode=")},
      {"message of two lines",
       {.body = R"({"code":-1,"msg":"多\n行"})"},
       Failed("API 返回错误: code=-1, msg=多\n行, subCode=")},
      {"bad gateway",
       {.status = 502, .body = "<html>bad gateway</html>"},
       Failed("调用API失败: HTTP请求失败: status=502, body=<html>bad gateway</html>")},
      {"not found", {.status = 404}, Failed("调用API失败: HTTP请求失败: status=404, body=")},
      {"code as text",
       {.body = R"({"code":"200"})"},
       Failed("调用API失败: 解析响应体失败: json: cannot unmarshal string into Response.code of type int64, 响应体: "
              "{\"code\":\"200\"}")},
      {"empty body", {}, Failed("调用API失败: 解析响应体失败: unexpected end of JSON input, 响应体: ")},
      {"array",
       {.body = "[1]"},
       Failed("调用API失败: 解析响应体失败: json: cannot unmarshal array into Response, 响应体: [1]")},
      {"html",
       {.body = "<html>"},
       Failed("调用API失败: 解析响应体失败: invalid character '<' looking for beginning of value, 响应体: <html>")},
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
