// The gateway client against the local TLS gateway, reached through the
// local CONNECT proxy with the test CA trusted.
#include <gtest/gtest.h>

#include <map>

#include "http/transport.h"
#include "internal/client/cvlopenapi.h"
#include "support/testserver.h"
#include "support/env.h"

namespace internal::client {
namespace {

using namespace std::chrono_literals;

// Shares one scripted server among the tests; each sets a script, calls through a new client and
// checks the outcome, the server's log or both.
class GatewayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = testsupport::TestServer::Start();
    ASSERT_TRUE(s) << s.error().message;
    // The server outlives this function, so the static pointer owns it until TearDownTestSuite
    // deletes it. When the start fails the pointer stays null, which delete accepts.
    server_ = s->release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // The server is shared, so without this a test would also count the requests of those before it.
  void SetUp() override { server_->ClearLog(); }

  CorvellaApiClient Client(std::chrono::milliseconds timeout = kDefaultTimeout) {
    env_ = {{"HTTPS_PROXY", server_->ProxyUrl()}, {"SSL_CERT_FILE", server_->ca_file()}};
    return CreateCorvellaApiClient({.base_url = "https://open.corvella.com", .timeout = timeout,
                                    .getenv = testsupport::MapEnvOf(env_),
                                    .transport = &http::SystemTransport()},
                                   "key", "secret");
  }

  base::Result<Response> Call(const std::string& script, std::chrono::milliseconds timeout = kDefaultTimeout) {
    // The script must be in place before the request goes out. The parameters are fixed, so that a
    // test can compare the exact form they give.
    server_->SetScript(script);
    return Client(timeout).PostDo("erp.test", "", R"({"a":1})");
  }

  static testsupport::TestServer* server_;
  std::map<std::string, std::string> env_;
};

testsupport::TestServer* GatewayTest::server_ = nullptr;

// A digest that fails (a crypto policy without MD5) must stop the call
// before anything is sent: never a form with an empty signature.
TEST_F(GatewayTest, NoDigestNothingSent) {
  // The server stands ready to answer with 200, so a request that slipped out would show both as a
  // success and in the log.
  server_->SetScript(R"([{"body": "{\"code\":200}"}])");
  CorvellaApiClient client = Client();
  client.md5 = [](std::string_view) -> base::Result<base::Md5Digest> { return base::Fail("MD5 is disabled"); };
  auto r = client.PostDo("erp.test", "", R"({"a":1})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "计算签名失败: MD5 is disabled");
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(GatewayTest, SendsOneSignedForm) {
  auto r = Call(R"([{"body": "{\"code\":200,\"result\":[1]}"}])");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->Code, 200);
  EXPECT_EQ(r->Result, "[1]");
  auto reqs = server_->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/open/openapi/do");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  // The comparison stops at sign=, as the signature covers the time stamp and so has no fixed
  // value here. The parameters {"a":1} arrive percent-encoded.
  EXPECT_TRUE(reqs[0].body.starts_with("appkey=key&bizcontent=%7B%22a%22%3A1%7D&contenttype=json&method=erp.test&sign="))
      << reqs[0].body;
  EXPECT_NE(reqs[0].body.find("&version=v1.0"), std::string::npos);
}

TEST_F(GatewayTest, DeeplyNestedParametersAreSent) {
  // The object around the arrays adds a level of its own: depth 1 gives {"a":[]}, and 9999 gives
  // 10000 levels in all.
  for (size_t depth : {size_t(1), size_t(5000), size_t(9999)}) {
    // SetUp clears the log once per test, so each pass clears it again for the count of one below
    // to hold.
    server_->ClearLog();
    const std::string text = "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    auto parsed = json::Parse(text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    server_->SetScript(R"([{"body": "{\"code\":200}"}])");
    BizParams params = std::get<json::Object>(std::move(parsed->v));
    auto r = Client().Post("erp.test", "", params);
    ASSERT_TRUE(r) << depth << ": " << r.error().message;
    auto reqs = server_->Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_NE(reqs[0].body.find("bizcontent=%7B%22a%22%3A%5B"), std::string::npos) << depth;
  }
}

TEST_F(GatewayTest, FailureMessages) {
  struct Case {
    const char* name;
    std::string script;
    std::string message;  // exact, or the beginning when prefix
    bool prefix = false;
  };
  // The message tells which stage failed: a connection lost before the header is a sending error,
  // one lost inside the body a reading error, and a body that came whole but does not parse a
  // decoding error that quotes it.
  const Case cases[] = {
      {"other status", R"([{"status": 503, "body": "busy"}])", "HTTP请求失败: status=503, body=busy"},
      {"empty body", R"([{"body": ""}])", "解析响应体失败: unexpected end of JSON input, 响应体: "},
      {"not an envelope", R"([{"body": "ok"}])",
       "解析响应体失败: invalid character 'o' looking for beginning of value, 响应体: ok"},
      {"cut mid-body", R"([{"body": "{\"code\":200,\"msg\":\"0123456789\"}", "cut_mid_body": true}])",
       "读取响应体失败: ", true},
      {"closed before the header", R"([{"close_before_header": true}])",
       "发送请求失败: Post \"https://open.corvella.com/open/openapi/do\": ", true},
  };
  for (const Case& c : cases) {
    auto r = Call(c.script);
    ASSERT_FALSE(r) << c.name;
    if (c.prefix) EXPECT_TRUE(r.error().message.starts_with(c.message)) << c.name << ": " << r.error().message;
    else EXPECT_EQ(r.error().message, c.message) << c.name;
  }
}

// The command line keeps the product's 60 s; here the limit is injected.
TEST_F(GatewayTest, TimeOutBeforeTheHeaderAndWhileReadingTheBody) {
  // The server holds its header back for 5000 ms against a limit of 1000 ms, so the limit ends the
  // call first, and it counts as a failure to send.
  auto before = Call(R"([{"body": "{\"code\":200}", "delay_before_header_ms": 5000}])", 1000ms);
  ASSERT_FALSE(before);
  EXPECT_TRUE(before.error().message.starts_with("发送请求失败: Post \"https://open.corvella.com/open/openapi/do\": "))
      << before.error().message;
  EXPECT_NE(before.error().message.find("timed out"), std::string::npos) << before.error().message;

  // Here the delay falls inside the body, after the header, so the same limit must show as a
  // reading error.
  auto during = Call(R"([{"body": "{\"code\":200,\"msg\":\"0123456789\"}", "delay_mid_body_ms": 5000}])", 1000ms);
  ASSERT_FALSE(during);
  EXPECT_TRUE(during.error().message.starts_with("读取响应体失败: ")) << during.error().message;
  EXPECT_NE(during.error().message.find("timed out"), std::string::npos) << during.error().message;
}

}  // namespace
}  // namespace internal::client
