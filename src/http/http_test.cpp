// The rules every request follows whatever the platform's stack, on a
// scripted one: redirects and their policy, a proxy decision per hop, gzip,
// the body bound, which failures are the call's and which the body's, and
// what of a stack's words reaches a message.
#include "http/http.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/env.h"
#include "support/fake_transport.h"

namespace http {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeTransport;

constexpr char kFrom[] = "https://open.corvella.com/from";
constexpr char kTo[] = "https://open.corvella.com/to";

struct Rules : ::testing::Test {
  FakeTransport transport;
  Options opts{.transport = &transport};

  static Request Post(std::string url, std::string body = "k=v") {
    return {"POST", std::move(url), "application/x-www-form-urlencoded", std::move(body)};
  }
  static Request Get(std::string url) { return {"GET", std::move(url), "", ""}; }
  // The body error's text, or "" when the body arrived whole.
  static std::string BodyError(const Response& resp) { return resp.body_error ? resp.body_error->message : ""; }
};

TEST_F(Rules, RequestGoesToTheStackAsGiven) {
  const std::string binary("a\0b\xff\r\n", 6);
  struct Case {
    Request req;
    std::optional<std::string> body;  // as the hop carries it
  } cases[] = {
      {Post("https://open.corvella.com/router/rest?v=2", "method=a.b&q=%E4%B8%AD"), "method=a.b&q=%E4%B8%AD"},
      {{"POST", "https://open.corvella.com/raw", "", binary}, binary},
      {{"POST", "https://open.corvella.com/empty", "text/plain", ""}, ""},  // a POST always has a body
      {Get("https://open.corvella.com/docs/a.md?lang=zh"), std::nullopt},
      {{"", "https://open.corvella.com/default", "", ""}, std::nullopt},  // no method: GET
  };
  transport.Answer({.body = "ok"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.req.url);
    transport.received.clear();
    auto resp = Do(opts, c.req);
    ASSERT_TRUE(resp) << resp.error().message;
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->body, "ok");
    ASSERT_EQ(transport.received.size(), 1u);
    const auto& hop = transport.received[0];
    EXPECT_EQ(hop.method, c.req.method.empty() ? "GET" : c.req.method);
    EXPECT_EQ(hop.url, c.req.url);
    EXPECT_EQ(hop.content_type, c.req.content_type);
    EXPECT_EQ(hop.body, c.body);
    EXPECT_FALSE(hop.deadline);
  }
}

TEST_F(Rules, RedirectsChangeTheMethodByStatus) {
  // A table: one case a line.
  // clang-format off
  struct Case {
    int status;
    const char* location;
    const char* method;  // of the second request
    bool keeps_body;
  } cases[] = {
      {301, "/to", "GET", false},
      {302, "/to", "GET", false},
      {303, kTo, "GET", false},
      {307, "/to", "POST", true},
      {308, "to", "POST", true},  // relative to /from
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    transport.Reset();
    transport.On("", kFrom, FakeTransport::Redirect(c.status, c.location)).On("", kTo, {.body = "landed"});
    auto resp = Do(opts, Post(kFrom));
    ASSERT_TRUE(resp) << resp.error().message;
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->body, "landed");
    ASSERT_EQ(transport.received.size(), 2u);
    const auto& second = transport.received[1];
    EXPECT_EQ(second.url, kTo);
    EXPECT_EQ(second.method, c.method);
    EXPECT_EQ(second.body, c.keeps_body ? std::optional<std::string>("k=v") : std::nullopt);
    EXPECT_EQ(second.content_type, c.keeps_body ? "application/x-www-form-urlencoded" : "");
  }
}

TEST_F(Rules, TenRedirectsAreFollowed) {
  for (bool endless : {false, true}) {
    SCOPED_TRACE(endless ? "endless" : "ten");
    transport.Reset();
    transport.On("", "https://open.corvella.com/loop", FakeTransport::Redirect(302, "/loop"), endless ? 0 : 10)
        .On("", "https://open.corvella.com/loop", {.body = "done"});
    auto resp = Do(opts, Post("https://open.corvella.com/loop"));
    EXPECT_EQ(transport.received.size(), 11u);
    if (endless) {
      ASSERT_FALSE(resp);
      EXPECT_EQ(resp.error().message, "Post \"/loop\": stopped after 10 redirects");
    } else {
      ASSERT_TRUE(resp) << resp.error().message;
      EXPECT_EQ(resp->body, "done");
    }
  }
}

// A refused redirect fails the call before anything goes to its target.
TEST_F(Rules, RedirectsThatAreRefused) {
  struct Case {
    const char* name;
    Request req;
    FakeTransport::Reply reply;
    std::string error;
  } cases[] = {
      {"to plain http", Get(kFrom), FakeTransport::Redirect(301, "http://open.corvella.com/to"),
       "Get \"https://open.corvella.com/from\": redirect to \"http://open.corvella.com/to\" refused: "
       "scheme \"http\" is not https"},
      {"to another scheme", Get(kFrom), FakeTransport::Redirect(302, "ftp://open.corvella.com/to"),
       "Get \"https://open.corvella.com/from\": redirect to \"ftp://open.corvella.com/to\" refused: scheme \"ftp\" is "
       "not https"},
      {"a body to another host", Post(kFrom), FakeTransport::Redirect(307, "https://mirror.example/to"),
       "Post \"https://open.corvella.com/from\": redirect to \"https://mirror.example/to\" refused: a 307 would send "
       "the request body to another origin"},
      {"a body to another port", Post(kFrom), FakeTransport::Redirect(308, "https://open.corvella.com:8443/to"),
       "Post \"https://open.corvella.com/from\": redirect to \"https://open.corvella.com:8443/to\" refused: a 308 "
       "would send the request body to another origin"},
      {"a Location that is no URL", Get(kFrom), FakeTransport::Redirect(302, "/a b"),
       "Get \"https://open.corvella.com/from\": failed to parse Location header \"/a b\": invalid character in URL"},
      {"a target without a host", Get(kFrom), FakeTransport::Redirect(302, "https:///x"),
       "Get \"https://open.corvella.com/from\": redirect to \"https:///x\" refused: no host in URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport.Reset();
    transport.On("", kFrom, c.reply).On("", "", {.body = "must not be reached"});
    auto resp = Do(opts, c.req);
    ASSERT_FALSE(resp) << resp->body;
    EXPECT_EQ(resp.error().message, c.error);
    EXPECT_EQ(transport.received.size(), 1u);
  }
}

// What may move: a body-less 307 anywhere, and the redirects that drop the
// body (documentation mirrors); a redirect without a target is the answer.
TEST_F(Rules, RedirectsThatAreFollowed) {
  struct Case {
    const char* name;
    Request req;
    FakeTransport::Reply reply;
    long status;
    size_t hops;
  } cases[] = {
      {"307 without a body", Get(kFrom), FakeTransport::Redirect(307, "https://mirror.example/to"), 200, 2},
      {"303 with a body", Post(kFrom), FakeTransport::Redirect(303, "https://mirror.example/to"), 200, 2},
      {"307 within the origin, port spelt out", Post(kFrom),
       FakeTransport::Redirect(307, "https://OPEN.corvella.com:443/to"), 200, 2},
      {"no Location", Post(kFrom), {.status = 302, .body = "stay"}, 302, 1},
      {"a status not followed", Post(kFrom), FakeTransport::Redirect(300, "/to"), 300, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport.Reset();
    transport.On("", kFrom, c.reply).On("", "", {.body = "landed"});
    auto resp = Do(opts, c.req);
    ASSERT_TRUE(resp) << resp.error().message;
    EXPECT_EQ(resp->status, c.status);
    EXPECT_EQ(transport.received.size(), c.hops);
  }
}

// Every hop gets its own proxy decision from the environment.
TEST_F(Rules, ProxyDecidedForEachHop) {
  opts.getenv = testsupport::MapEnv({{"HTTPS_PROXY", "http://proxy:3128"}, {"NO_PROXY", "mirror.example"}});
  transport.On("", kFrom, FakeTransport::Redirect(302, "https://mirror.example/a"))
      .On("", "https://mirror.example/a", FakeTransport::Redirect(302, "https://localhost:8443/b"))
      .On("", "https://localhost:8443/b", FakeTransport::Redirect(302, kTo))
      .On("", kTo, {.body = "landed"});
  auto resp = Do(opts, Get(kFrom));
  ASSERT_TRUE(resp) << resp.error().message;
  std::vector<std::string> proxies;
  proxies.reserve(transport.received.size());
  for (const auto& hop : transport.received) proxies.push_back(hop.proxy);
  EXPECT_EQ(proxies, (std::vector<std::string>{"http://proxy:3128", "", "", "http://proxy:3128"}));
}

TEST_F(Rules, BodiesAndTheirEncodings) {
  const std::string deflated("\x78\x9c\x4b\x49\x4d\xcb\x49\x2c\x49\x4d\x51\x28\x49\xad\x28\x01\x00\x23\x9e\x05\x1f",
                             21);
  const std::string big(300000, 'x');
  struct Case {
    const char* name;
    FakeTransport::Reply reply;
    size_t max_body;
    std::string body;   // what is kept
    std::string error;  // the body's error, "" when none
  } cases[] = {
      {"plain", {.body = "as is"}, 0, "as is", ""},
      {"gzip", FakeTransport::Gzipped("compressed text"), 0, "compressed text", ""},
      {"gzip in capitals", {.body = testsupport::Gzip("any case"), .encoding = "GZip"}, 0, "any case", ""},
      {"gzip in pieces of a byte", {.body = testsupport::Gzip(big), .encoding = "gzip", .piece = 1}, 0, big, ""},
      // Only gzip was asked for: anything else comes as it was sent.
      {"deflate", {.body = deflated, .encoding = "deflate"}, 0, deflated, ""},
      {"gzip and more", {.body = testsupport::Gzip("x"), .encoding = "gzip, br"}, 0, testsupport::Gzip("x"), ""},
      {"unknown", {.body = "as is", .encoding = "x-new"}, 0, "as is", ""},
      {"not gzip",
       {.body = "this is not gzip", .encoding = "gzip"},
       0,
       "",
       "decoding the gzip-encoded body: incorrect header check"},
      {"gzip ends early",
       {.body = testsupport::Gzip("hello world").substr(0, 24), .encoding = "gzip"},
       0,
       "hello wor",
       "the gzip-encoded body ends early"},
      // The bound, on what arrives and on what a gzip body unpacks to.
      {"over the bound",
       {.body = std::string(1000, 'x')},
       100,
       std::string(100, 'x'),
       "response body larger than 100 bytes"},
      {"at the bound", {.body = std::string(1000, 'x')}, 1000, std::string(1000, 'x'), ""},
      {"over the bound in pieces",
       {.body = std::string(1000, 'x'), .piece = 7},
       100,
       std::string(100, 'x'),
       "response body larger than 100 bytes"},
      {"gzip over the bound",
       {.body = testsupport::Gzip(big), .encoding = "gzip"},
       100,
       std::string(100, 'x'),
       "response body larger than 100 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport.Answer(c.reply);
    opts.max_body = c.max_body;
    auto resp = Do(opts, Get(kFrom));
    ASSERT_TRUE(resp) << resp.error().message;
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->body, c.body);
    EXPECT_EQ(BodyError(*resp), c.error);
  }
}

// A failure before the final header is the call's error; after it, the
// body's, with what arrived kept. A stack's words reach the message with
// the proxy's password hidden and no control character.
TEST_F(Rules, FailuresBeforeAndAfterTheHeader) {
  opts.getenv = testsupport::MapEnv({{"HTTPS_PROXY", "http://user:hunter2@proxy:3128"}});
  struct Case {
    const char* name;
    FakeTransport::Reply reply;
    std::string call_error;  // "" when the header arrived
    std::string body, body_error;
  } cases[] = {
      {"no connection",
       {.refused = "Could not resolve host: open.corvella.com"},
       "Get \"https://open.corvella.com/from\": Could not resolve host: open.corvella.com",
       "",
       ""},
      {"proxy in the stack's words",
       {.refused = "Unsupported proxy syntax in 'http://user:hunter2@proxy:3128'"},
       "Get \"https://open.corvella.com/from\": Unsupported proxy syntax in 'http://user:xxxxx@proxy:3128'",
       "",
       ""},
      {"server's words",
       {.refused = "bad host \x1b[31mred\x07"},
       "Get \"https://open.corvella.com/from\": bad host \\x1b[31mred\\a",
       "",
       ""},
      {"nothing said", {.refused = ""}, "Get \"https://open.corvella.com/from\": ", "", ""},
      {"cut in the body",
       {.body = "0123456789", .cut_after = 5},
       "",
       "01234",
       "transfer closed with 5 bytes remaining to read"},
      {"cut in a gzip body",
       {.body = testsupport::Gzip("0123456789"), .encoding = "gzip", .cut_after = 25},
       "",
       "0123456789",
       "transfer closed with 8 bytes remaining to read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport.Answer(c.reply);
    auto resp = Do(opts, Get(kFrom));
    if (!c.call_error.empty()) {
      ASSERT_FALSE(resp);
      EXPECT_EQ(resp.error().message, c.call_error);
      continue;
    }
    ASSERT_TRUE(resp) << resp.error().message;
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->body, c.body);
    EXPECT_EQ(BodyError(*resp), c.body_error);
  }
}

// The whole call's time-out is one deadline that every hop keeps.
TEST_F(Rules, OneDeadlineForAllHops) {
  opts.timeout = 100ms;
  transport.On("", kFrom, FakeTransport::Redirect(302, "/to")).On("", kTo, {.stall_before_header = true});
  const auto start = std::chrono::steady_clock::now();
  auto resp = Do(opts, Post(kFrom));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().message, "Post \"https://open.corvella.com/to\": operation timed out");
  ASSERT_EQ(transport.received.size(), 2u);
  EXPECT_TRUE(transport.received[0].deadline);
  EXPECT_TRUE(transport.received[1].deadline);
  EXPECT_LT(took, 5s);
}

TEST_F(Rules, NoStackNoRequest) {
  transport.not_ready = "libcurl.so.4: cannot open shared object file";
  auto resp = Do(opts, Post(kFrom));
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().message,
            "Post \"https://open.corvella.com/from\": libcurl.so.4: cannot open shared object file");
  EXPECT_TRUE(transport.received.empty());

  auto none = Do(Options{}, Get(kFrom));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Get \"https://open.corvella.com/from\": no HTTP transport");
}

TEST_F(Rules, StreamDeclinedBodyIsNotDelivered) {
  transport.On("", kFrom, FakeTransport::Redirect(302, "/to")).On("", kTo, {.status = 404, .body = "missing"});
  std::vector<long> statuses;
  size_t body_bytes = 0;
  StreamHandler handler{[&](long status) {
                          statuses.push_back(status);
                          return false;
                        },
                        [&](std::string_view chunk) -> base::Result<> {
                          body_bytes += chunk.size();
                          return {};
                        }};
  auto out = Stream(opts, Get(kFrom), handler);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->status, 404);
  EXPECT_FALSE(out->body_error);
  EXPECT_EQ(statuses, std::vector<long>{404});  // the redirect is not reported
  EXPECT_EQ(body_bytes, 0u);
}

// The sink's error comes back as it was made, cause and all, and ends the
// body, whether it was gzip-encoded or not.
TEST_F(Rules, StreamSinkErrorIsReturnedAsIs) {
  for (bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "plain");
    const std::string body(100000, 'z');
    transport.Answer(gzip ? FakeTransport::Gzipped(body) : FakeTransport::Reply{.body = body, .piece = 1000});
    int calls = 0;
    StreamHandler handler{[](long) { return true; },
                          [&](std::string_view) -> base::Result<> {
                            ++calls;
                            return base::FailWrap("write out.pdf: ", base::Error("no space left on device"));
                          }};
    auto out = Stream(opts, Get(kFrom), handler);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->status, 200);
    ASSERT_TRUE(out->body_error);
    EXPECT_EQ(out->body_error->message, "write out.pdf: no space left on device");
    ASSERT_TRUE(out->body_error->cause);
    EXPECT_EQ(out->body_error->cause->message, "no space left on device");
    EXPECT_EQ(calls, 1);
  }
}

}  // namespace
}  // namespace http
