// The gateway client over a scripted HTTP stack: the form it sends, and
// how each way an exchange goes wrong is worded.
#include <gtest/gtest.h>

#include "internal/client/api_client.h"
#include "support/fake_transport.h"
#include "support/timezone.h"

namespace internal::client {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeTransport;

constexpr char kGateway[] = "https://open.corvella.com/open/openapi/do";

// Gives each test its own scripted transport, which both supplies the reply and records the
// requests received.
struct Gateway : ::testing::Test {
  FakeTransport transport;

  // Leaves now unset, so stamps come from the system clock and differ between runs. The client
  // points at this fixture's transport.
  CorvellaApiClient Client(std::chrono::milliseconds timeout = kDefaultTimeout) {
    return CreateCorvellaApiClient(
        {.base_url = "https://open.corvella.com", .timeout = timeout, .transport = &transport}, "key", "secret");
  }
  // The reply has to be in place before PostDo, which sends and reads within the call. The token
  // is empty, so these forms have no token field.
  base::Result<Response> Call(FakeTransport::Reply reply, std::chrono::milliseconds timeout = kDefaultTimeout) {
    transport.Answer(std::move(reply));
    return Client(timeout).PostDo("erp.test", "", R"({"a":1})");
  }
};

// A digest that fails (a crypto policy without MD5) must stop the call
// before anything is sent: never a form with an empty signature.
TEST_F(Gateway, NoDigestNothingSent) {
  // A good reply is ready, so only the failing digest can make this call fail.
  transport.Answer({.body = R"({"code":200})"});
  CorvellaApiClient client = Client();
  // Replaces just the digest used by Sign; PostDo's earlier Md5Ready check must still pass for the
  // prefixed message below to appear.
  client.md5 = [](std::string_view) -> base::Result<base::Md5Digest> { return base::Fail("MD5 is disabled"); };
  auto r = client.PostDo("erp.test", "", R"({"a":1})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "计算签名失败: MD5 is disabled");
  EXPECT_TRUE(transport.received.empty());
}

TEST_F(Gateway, SendsOneSignedForm) {
  auto r = Call({.body = R"({"code":200,"result":[1]})"});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->Code, 200);
  // Result holds the raw JSON text of the member, not a parsed array.
  EXPECT_EQ(r->Result, "[1]");
  ASSERT_EQ(transport.received.size(), 1u);
  const auto& sent = transport.received[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, kGateway);
  EXPECT_EQ(sent.content_type, "application/x-www-form-urlencoded");
  // The client's default time-out must reach the transport as a deadline.
  EXPECT_TRUE(sent.deadline);
  const std::string body = sent.body.value_or("");
  // Only the start and end of the form are compared, since the timestamp, and the signature made
  // from it, change with the clock. The escaped bizcontent is {"a":1}.
  EXPECT_TRUE(body.starts_with("appkey=key&bizcontent=%7B%22a%22%3A1%7D&contenttype=json&method=erp.test&sign="))
      << body;
  EXPECT_TRUE(body.ends_with("&version=v1.0")) << body;
}

TEST_F(Gateway, TokenGoesBeforeTheVersion) {
  transport.Answer({.body = R"({"code":200})"});
  ASSERT_TRUE(Client().PostDo("erp.test", "tok en", "{}"));
  ASSERT_EQ(transport.received.size(), 1u);
  std::vector<std::string> names;
  for (auto& [name, value] : testsupport::FormFields(transport.received[0].body.value_or(""))) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"appkey", "bizcontent", "contenttype", "method", "sign", "timestamp",
                                             "token", "version"}));
  // Index 6 is the token in the order checked above; its space must survive encoding and decoding.
  EXPECT_EQ(testsupport::FormFields(*transport.received[0].body)[6].second, "tok en");
}

TEST_F(Gateway, DeeplyNestedParametersAreSent) {
  transport.Answer({.body = R"({"code":200})"});
  for (size_t depth : {size_t(1), size_t(5000), size_t(9999)}) {
    // Cleared on each pass so that the size check counts one request and index 0 is the current
    // one.
    transport.received.clear();
    // The outer object adds a level, so depth 9999 nests 10,000 deep. The text has no spaces,
    // which lets it be compared byte for byte with what Post marshals.
    const std::string text = "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    auto parsed = json::Parse(text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    BizParams params = std::get<json::Object>(std::move(parsed->v));
    auto r = Client().Post("erp.test", "", params);
    ASSERT_TRUE(r) << depth << ": " << r.error().message;
    ASSERT_EQ(transport.received.size(), 1u);
    // Field 1 is bizcontent, after appkey.
    EXPECT_EQ(testsupport::FormFields(transport.received[0].body.value_or(""))[1].second, text) << depth;
  }
}

// Each row breaks the exchange at a different point, and the prefix of the message shows which
// step of PostDo gave up. In the "cut mid-body" row the body is 31 bytes long and stops after 10,
// hence 21 remaining.
TEST_F(Gateway, FailureMessages) {
  struct Case {
    const char* name;
    FakeTransport::Reply reply;
    std::string message;
  } cases[] = {
      {"other status", {.status = 503, .body = "busy"}, "HTTP请求失败: status=503, body=busy"},
      // The status decides before a broken body does.
      {"other status, body cut",
       {.status = 500, .body = "0123456789", .cut_after = 4},
       "HTTP请求失败: status=500, body=0123"},
      {"empty body", {}, "解析响应体失败: unexpected end of JSON input, 响应体: "},
      {"not an envelope",
       {.body = "ok"},
       "解析响应体失败: invalid character 'o' looking for beginning of value, 响应体: ok"},
      {"cut mid-body",
       {.body = R"({"code":200,"msg":"0123456789"})", .cut_after = 10},
       "读取响应体失败: transfer closed with 21 bytes remaining to read"},
      {"closed before the header",
       {.refused = "Empty reply from server"},
       "发送请求失败: Post \"https://open.corvella.com/open/openapi/do\": Empty reply from server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one transport; Call sets a new reply for each.
    auto r = Call(c.reply);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
}

// The command line keeps the product's 60 s; here the limit is injected.
TEST_F(Gateway, TimeOutBeforeTheHeaderAndWhileReadingTheBody) {
  // With no header there is no response, so http::Do itself fails and its message names the URL.
  auto before = Call({.stall_before_header = true}, 50ms);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().message,
            "发送请求失败: Post \"https://open.corvella.com/open/openapi/do\": operation timed out");

  // Here the header and five bytes arrive first. The time-out then comes back as body_error beside
  // a 200 status, so the prefix is the one for reading the body and no URL appears.
  auto during = Call({.body = R"({"code":200,"msg":"0123456789"})", .stall_after = 5}, 50ms);
  ASSERT_FALSE(during);
  EXPECT_EQ(during.error().message, "读取响应体失败: operation timed out");
}

TEST(Form, EscapesEachByte) {
  EXPECT_EQ(EncodeForm({{"appkey", "k"},
                        {"bizcontent", R"({"pageIndex":0,"pageSize":10})"},
                        {"contenttype", "json"},
                        {"method", "erp.depart.query"},
                        {"timestamp", "2025-03-07 09:05:30"},
                        {"version", "v1.0"}}),
            "appkey=k&bizcontent=%7B%22pageIndex%22%3A0%2C%22pageSize%22%3A10%7D&contenttype=json"
            "&method=erp.depart.query&timestamp=2025-03-07+09%3A05%3A30&version=v1.0");
  // A space becomes a plus, so a real plus must be escaped. The Chinese character is escaped as
  // its three UTF-8 bytes, and the lone 0xFF goes out as %FF without being checked as UTF-8.
  EXPECT_EQ(EncodeForm({{"v", "a b+c:部~-._*/\xFF"}}), "v=a+b%2Bc%3A%E9%83%A8~-._%2A%2F%FF");
  EXPECT_EQ(EncodeForm({}), "");
}

TEST(Timestamp, LocalWallClockZeroPadded) {
  // POSIX zone strings count hours west of UTC as positive, so CST-8 means UTC+8.
  testsupport::TimeZone zone("CST-8");
  using namespace std::chrono;
  // 2025-02-28 23:05:09 UTC is 1 March 07:05:09 at UTC+8.
  sys_seconds t = sys_days{year{2025} / 2 / 28} + hours{23} + minutes{5} + seconds{9};
  // The 999 ms must be dropped: rounding would give second 10.
  EXPECT_EQ(FormatTimestamp(t + milliseconds{999}), "2025-03-01 07:05:09");
  sys_seconds late = sys_days{year{2025} / 12 / 31} + hours{15} + minutes{59} + seconds{55};
  EXPECT_EQ(FormatTimestamp(late), "2025-12-31 23:59:55");
}

}  // namespace
}  // namespace internal::client
