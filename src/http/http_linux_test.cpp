// The libcurl hop under the shared rules, against the local TLS server and
// its CONNECT proxy: what goes over the wire, certificates, proxies, waits
// and broken answers as libcurl meets them. The rules themselves (redirects,
// proxy choice, gzip, the body bound) are tested on every platform, in
// http_test.cpp and proxy_test.cpp.
#include "http/http.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <map>
#include <set>

#include "http/transport.h"
#include "support/env.h"
#include "support/testserver.h"

namespace {

using namespace std::chrono_literals;
using Env = testsupport::EnvMap;
using testsupport::TestServer;

http::Getenv EnvOf(Env env) { return testsupport::MapEnv(std::move(env)); }

// One server per test program run; every test sets its own script.
class HttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Writing to a connection the peer has closed raises SIGPIPE, which by default would kill the
    // whole test program instead of failing one call.
    signal(SIGPIPE, SIG_IGN);  // as main does
    (void)http::SystemTransport().Ready();
    if (!server_) {
      auto s = TestServer::Start();
      if (s) {
        server_ = std::move(*s);
      } else {
        // A failed start is only noted here; SetUp reports it in each test.
        start_error_ = s.error().message;
      }
    }
  }
  static void TearDownTestSuite() { server_.reset(); }

  // The server is shared, so each test starts with no rules and an empty log; otherwise request
  // counts would include those of earlier tests. The assertion comes first because the lines after
  // it dereference server_; when it fails, gtest skips the test body.
  void SetUp() override {
    ASSERT_NE(server_, nullptr) << start_error_;
    server_->SetScript("[]");
    server_->ClearLog();
  }

  TestServer& srv() { return *server_; }

  // Through the proxy, trusting the test CA; `extra` adds or overrides
  // variables. A generous overall limit keeps a broken build from hanging.
  http::Options Opts(const Env& extra = {}) {
    Env env = {{"HTTPS_PROXY", srv().ProxyUrl()}, {"SSL_CERT_FILE", srv().ca_file()}};
    // Assigning through env[k] lets `extra` replace a default of the same name. Nothing can be
    // removed this way, so tests that want a default out of the way pass an empty value, as in
    // {"SSL_CERT_FILE", ""}.
    for (auto& [k, v] : extra) env[k] = v;
    http::Options o;
    o.timeout = 30s;
    o.getenv = EnvOf(std::move(env));
    // A null transport would make every call fail before it reaches the server.
    o.transport = &http::SystemTransport();
    return o;
  }

  static http::Request Get(const std::string& path) { return {"GET", TestServer::Url(path), "", ""}; }
  static http::Request Post(const std::string& path, std::string body) {
    return {"POST", TestServer::Url(path), "application/x-www-form-urlencoded", std::move(body)};
  }

  // Static because gtest builds a new fixture object for each test, while the server has to last
  // for the whole suite.
  static std::unique_ptr<TestServer> server_;
  static std::string start_error_;
};
std::unique_ptr<TestServer> HttpTest::server_;
std::string HttpTest::start_error_;

// What the server received is what was sent, and nothing of our own beyond
// Content-Type (no Expect, no Accept) rides along.
TEST_F(HttpTest, RequestArrivesAsSent) {
  struct Case {
    http::Request req;
    const char* target;
  };
  // The length is given because the bytes include a NUL, at which the plain constructor would
  // stop: a, NUL, b, 0xff, CR and LF make 6.
  const std::string binary("a\0b\xff\r\n", 6);
  const Case cases[] = {
      {{"POST", TestServer::Url("/router/rest?v=2"), "application/x-www-form-urlencoded;charset=utf-8",
        "method=a.b&q=%E4%B8%AD"},
       "/router/rest?v=2"},
      {{"POST", TestServer::Url("/raw"), "", binary}, "/raw"},
      {{"POST", TestServer::Url("/empty"), "text/plain", ""}, "/empty"},
      {{"GET", TestServer::Url("/docs/a.md?lang=zh"), "", ""}, "/docs/a.md?lang=zh"},
  };
  srv().SetScript(R"([{"path_prefix": "/", "body": "ok"}])");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // Cleared for each case, since exactly one request and one tunnel are expected below.
    srv().ClearLog();
    auto resp = http::Do(Opts(), c.req);
    ASSERT_TRUE(resp) << resp.error().message;
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->body, "ok");

    auto got = srv().Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, c.req.method);
    EXPECT_EQ(got[0].target, c.target);
    EXPECT_EQ(got[0].body, c.req.body);
    EXPECT_EQ(got[0].host, "open.corvella.com");
    EXPECT_EQ(got[0].sni, "open.corvella.com");
    EXPECT_EQ(got[0].Header("Content-Type").value_or("<none>"),
              c.req.content_type.empty() ? "<none>" : c.req.content_type);
    EXPECT_EQ(got[0].Header("Accept-Encoding").value_or(""), "gzip");
    for (const auto& [name, value] : got[0].headers) {
      // The names are in lower case and each received name is lowered before the lookup, because
      // HTTP header names do not depend on case.
      static const std::set<std::string> kAllowed = {"host", "user-agent", "accept-encoding", "content-type",
                                                     "content-length"};
      std::string lower = name;
      // tolower is undefined for negative values other than EOF, and char may be signed, hence the
      // step through unsigned char.
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_TRUE(kAllowed.contains(lower)) << "unexpected header " << name << ": " << value;
    }
    auto tunnels = srv().Connects();
    ASSERT_EQ(tunnels.size(), 1u);
    // The URL names no port, so the tunnel is asked for at 443, the https default.
    EXPECT_EQ(tunnels[0].target, "open.corvella.com:443");
  }
}

TEST_F(HttpTest, ResponsesAreDeliveredWhole) {
  struct Case {
    const char* name;
    const char* rule;  // one script rule for GET /r
    long status;
    // A std::string rather than a C string, so that the binary bodies can hold NUL bytes by giving
    // their length.
    std::string body;
  };
  const Case cases[] = {
      {"ok", R"({"body": "{\"a\":1}"})", 200, "{\"a\":1}"},
      {"not_found", R"({"status": 404, "body": "missing"})", 404, "missing"},
      {"server_error", R"({"status": 500, "body": "boom"})", 500, "boom"},
      {"empty", R"({"body": ""})", 200, ""},
      {"no_content", R"({"status": 204, "headers": {"Content-Length": "0"}})", 204, ""},
      {"binary", R"({"body_base64": "AP8Q"})", 200, std::string("\0\xff\x10", 3)},
      {"gzip", R"({"gzip": true, "body": "compressed text, compressed text"})", 200,
       "compressed text, compressed text"},
      {"gzip_chunked", R"({"gzip": true, "body_repeat": {"pattern": "ab", "size": 300000}})", 200,
       [] {
         std::string s;
         // 150000 times the two bytes "ab" makes the 300000 bytes the rule asks for. Gunzip hands
         // on at most 64 KiB at a time, so this body reaches the sink in at least five pieces.
         for (int i = 0; i < 150000; ++i) s += "ab";
         return s;
       }()},
      {"chunked", R"({"chunked": true, "body": "in pieces"})", 200, "in pieces"},
      // Only gzip is asked for, so only gzip is decoded.
      {"deflate_as_sent",
       R"({"headers": {"Content-Encoding": "deflate"}, "body_base64": "eJxLSU3LSSxJTVEoSa0oAQAjngUf"})", 200,
       std::string("\x78\x9c\x4b\x49\x4d\xcb\x49\x2c\x49\x4d\x51\x28\x49\xad\x28\x01\x00\x23\x9e\x05\x1f", 21)},
      {"unknown_as_sent", R"({"headers": {"Content-Encoding": "x-new"}, "body": "as is"})", 200, "as is"},
      // The status as libcurl reads the status line, whatever its spacing.
      {"status_two_spaces", R"({"status_line": "HTTP/1.1  200 OK", "body": "x"})", 200, "x"},
      {"status_no_reason", R"({"status_line": "HTTP/1.1 200", "body": "x"})", 200, "x"},
      {"status_two_spaces_404", R"({"status": 404, "status_line": "HTTP/1.1  404 Not Found", "body": "gone"})", 404,
       "gone"},
      {"status_http10", R"({"status_line": "HTTP/1.0 201 Created", "body": "made"})", 201, "made"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `c.rule + 1` skips the rule's opening brace so that its keys join the path in one object:
    // {"body": ""} becomes [{"path": "/r", "body": ""}]. The closing brace is the rule's own, and
    // a rule needs at least one key, or a comma would be left dangling.
    srv().SetScript(std::string(R"([{"path": "/r", )") + (c.rule + 1) + "]");
    auto resp = http::Do(Opts(), Get("/r"));
    ASSERT_TRUE(resp) << resp.error().message;
    EXPECT_EQ(resp->status, c.status);
    EXPECT_EQ(resp->body, c.body);
    // The streamed message is evaluated only when the expectation fails, that is, when body_error
    // is set, so the dereference is valid.
    EXPECT_FALSE(resp->body_error) << resp->body_error->message;
  }
}

// A failure before the final header is the call's error; after it, the
// body's, with what had arrived kept.
TEST_F(HttpTest, TimeoutsBeforeAndDuringTheBody) {
  struct Case {
    const char* name;
    const char* rule;
    // 0 turns a limit off. Each case sets just one of the two, so the cause in the message can be
    // matched to the limit under test.
    std::chrono::milliseconds timeout, idle;
    bool before_header;
    const char* cause;  // part of the message
  };
  // Each limit is 1000 ms against a server delay of 5000 ms, which leaves a wide margin for a slow
  // machine while the limit still fires first.
  const Case cases[] = {
      {"overall_header", R"({"delay_before_header_ms": 5000, "body": "0123456789"})", 1000ms, 0ms, true, "timed out"},
      {"overall_body", R"({"delay_mid_body_ms": 5000, "body": "0123456789"})", 1000ms, 0ms, false, "timed out"},
      {"idle_header", R"({"delay_before_header_ms": 5000, "body": "0123456789"})", 0ms, 1000ms, true,
       "no data received for 1000 ms"},
      {"idle_body", R"({"delay_mid_body_ms": 5000, "body": "0123456789"})", 0ms, 1000ms, false,
       "no data received for 1000 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    srv().SetScript(std::string(R"([{"path": "/slow", )") + (c.rule + 1) + "]");
    http::Options o = Opts();
    // Both fields are overwritten, which also drops the 30 s limit from Opts(); in the idle cases
    // no overall limit remains.
    o.timeout = c.timeout;
    o.idle_timeout = c.idle;
    auto resp = http::Do(o, Get("/slow"));
    // Exchange decides by whether a final header came. Without one the call fails, with the
    // operation and URL in front of the cause; with one the call succeeds and the cause goes to
    // body_error without that prefix.
    if (c.before_header) {
      ASSERT_FALSE(resp);
      EXPECT_TRUE(resp.error().message.starts_with("Get \"https://open.corvella.com/slow\": ")) << resp.error().message;
      EXPECT_NE(resp.error().message.find(c.cause), std::string::npos) << resp.error().message;
    } else {
      ASSERT_TRUE(resp) << resp.error().message;
      EXPECT_EQ(resp->status, 200);
      // The server pauses halfway through the ten bytes, so the first five must survive the
      // time-out.
      EXPECT_EQ(resp->body, "01234");
      ASSERT_TRUE(resp->body_error);
      EXPECT_NE(resp->body_error->message.find(c.cause), std::string::npos) << resp->body_error->message;
    }
  }
}

// A body cut short keeps what arrived, and the stack's words for the break.
TEST_F(HttpTest, BodyCutShort) {
  srv().SetScript(R"([{"path": "/b", "body": "0123456789", "cut_mid_body": true}])");
  auto resp = http::Do(Opts(), Get("/b"));
  ASSERT_TRUE(resp) << resp.error().message;
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "01234");
  ASSERT_TRUE(resp->body_error);
  // Ten bytes were announced and five arrived, and libcurl's message names the five that are
  // missing.
  EXPECT_NE(resp->body_error->message.find("5 bytes remaining"), std::string::npos) << resp->body_error->message;
}

// With no response header there is no status to return, so the failure belongs to the call. The
// prefix also checks OpName, which turns "POST" into "Post".
TEST_F(HttpTest, ClosedBeforeHeaderIsAnError) {
  srv().SetScript(R"([{"path": "/x", "close_before_header": true}])");
  auto resp = http::Do(Opts(), Post("/x", "a=1"));
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().message.starts_with("Post \"https://open.corvella.com/x\": ")) << resp.error().message;
}

TEST_F(HttpTest, TrustIsVerifiedAndReplaceable) {
  struct Case {
    const char* name;
    const char* cert;  // which certificate the server shows
    Env env;           // on top of the proxy
    bool ok;
  };
  // Opts() already trusts the test CA. The first four cases vary the trust settings against the
  // same certificate; the last two keep that CA and vary the certificate the server shows.
  const Case cases[] = {
      {"ca_file", "default", {{"SSL_CERT_FILE", srv().ca_file()}}, true},
      {"ca_dir", "default", {{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", srv().ca_dir()}}, true},
      {"system_roots", "default", {{"SSL_CERT_FILE", ""}}, false},
      {"other_ca", "default", {{"SSL_CERT_FILE", srv().other_ca_file()}}, false},
      {"wrong_host", "wrong_host", {}, false},
      {"untrusted_issuer", "untrusted", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    srv().ClearLog();
    // The script is an object here, not a bare array of rules, because the choice of certificate
    // sits beside the rules.
    srv().SetScript(std::string(R"({"cert": ")") + c.cert + R"(", "rules": [{"path": "/t", "body": "secret"}]})");
    auto resp = http::Do(Opts(c.env), Post("/t", "a=1"));
    if (c.ok) {
      ASSERT_TRUE(resp) << resp.error().message;
      EXPECT_EQ(resp->body, "secret");
    } else {
      ASSERT_FALSE(resp) << "status " << resp->status;
      EXPECT_TRUE(resp.error().message.starts_with("Post \"https://open.corvella.com/t\": ")) << resp.error().message;
      // Verification fails during the TLS handshake, before any HTTP is sent, so the form body
      // must not have reached the server.
      EXPECT_TRUE(srv().Requests().empty());
    }
  }
}

TEST_F(HttpTest, ProxyRefusingConnectFails) {
  // The 403 answers the CONNECT, not the GET. It must not surface as a response with status 403:
  // the call fails, with the number in its message, and no request reaches the server behind the
  // proxy.
  srv().SetScript(R"({"proxy": {"refuse": 403}, "rules": [{"path": "/x", "body": "no"}]})");
  auto resp = http::Do(Opts(), Get("/x"));
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().message.starts_with("Get \"https://open.corvella.com/x\": ")) << resp.error().message;
  EXPECT_NE(resp.error().message.find("403"), std::string::npos) << resp.error().message;
  EXPECT_TRUE(srv().Requests().empty());
}

// curl would take ALL_PROXY and friends from the real environment when left
// to itself; only the injected lookup may decide.
TEST_F(HttpTest, ProcessEnvironmentProxiesAreNotUsed) {
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy"}) {
    const char* v = std::getenv(name);
    // The value is copied because the setenv on the next line may invalidate the pointer from
    // getenv. nullopt records a variable that was not set, which is later removed again rather
    // than set to an empty string.
    saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    setenv(name, srv().ProxyUrl().c_str(), 1);
  }
  srv().SetScript(R"([{"path": "/d", "body": "direct"}])");
  auto resp = http::Do(Opts({{"HTTPS_PROXY", ""}}), {"GET", srv().DirectUrl("/d"), "", ""});
  // Restored before the first assertion: a failing ASSERT returns from the test at once and would
  // leave the changed variables to the tests that follow.
  for (const Saved& s : saved) {
    if (s.value) {
      setenv(s.name.c_str(), s.value->c_str(), 1);
    } else {
      unsetenv(s.name.c_str());
    }
  }
  ASSERT_TRUE(resp) << resp.error().message;
  EXPECT_EQ(resp->body, "direct");
  // No tunnel at the proxy and one request at the server together show that the call went direct;
  // either alone would also fit a different outcome.
  EXPECT_TRUE(srv().Connects().empty());
  EXPECT_EQ(srv().Requests().size(), 1u);
}

TEST_F(HttpTest, ProxyPerHost) {
  srv().SetScript(R"([{"path": "/p", "body": "here"}])");
  // Loopback goes direct even with a proxy set.
  auto direct = http::Do(Opts(), {"GET", srv().DirectUrl("/p"), "", ""});
  ASSERT_TRUE(direct) << direct.error().message;
  EXPECT_TRUE(srv().Connects().empty());

  // Plain http goes to HTTP_PROXY as an absolute-form request.
  auto plain = http::Do(Opts({{"HTTP_PROXY", srv().ProxyUrl()}}), {"GET", "http://open.corvella.com/p", "", ""});
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->body, "here");
  auto got = srv().Requests();
  // The log was not cleared after the direct call, so that request is entry 0 and the forwarded
  // one is entry 1.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].proxied, "forward");
  EXPECT_EQ(got[1].host, "open.corvella.com");

  // NO_PROXY: cvl.localhost resolves to loopback without DNS but is not
  // "localhost", so only NO_PROXY keeps it off the proxy. (The server's
  // certificate does not name it: the call fails either way.)
  const std::string url = "https://cvl.localhost:" + std::to_string(srv().https_port()) + "/p";
  // The empty value is the control: the call must try the proxy. The others keep the host off it
  // by exact name, by domain suffix and by wildcard.
  for (const char* no_proxy : {"", "cvl.localhost", ".localhost", "*"}) {
    SCOPED_TRACE(no_proxy);
    srv().ClearLog();
    auto resp = http::Do(Opts({{"NO_PROXY", no_proxy}}), {"GET", url, "", ""});
    EXPECT_FALSE(resp);
    // `*no_proxy` reads the first character, which is the terminating zero for "", so one CONNECT
    // is expected there and none for the other values.
    EXPECT_EQ(srv().Connects().size(), *no_proxy ? 0u : 1u);
  }
}

// ---- Streaming --------------------------------------------------------------

TEST_F(HttpTest, StreamDeclinedBodyIsNotRead) {
  srv().SetScript(R"([{"path": "/s", "redirect": "/big"},
                      {"path": "/big", "status": 404, "body_repeat": {"pattern": "z", "size": 67108864}}])");
  std::vector<long> statuses;
  // Counts what reaches on_body; the 64 MiB body would show here if refusing the header did not
  // end the exchange.
  size_t body_bytes = 0;
  http::StreamHandler h{[&](long status) {
                          statuses.push_back(status);
                          return false;
                        },
                        [&](std::string_view chunk) -> base::Result<> {
                          body_bytes += chunk.size();
                          return {};
                        }};
  auto out = http::Stream(Opts(), Get("/s"), h);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->status, 404);
  // Declining ends the hop early, but Exchange returns as soon as it sees `declined`, before it
  // looks at the transport's failure, so an end asked for on purpose is not reported as a broken
  // body.
  EXPECT_FALSE(out->body_error);
  EXPECT_EQ(statuses, std::vector<long>{404});  // the redirect is not reported
  EXPECT_EQ(body_bytes, 0u);
}

TEST_F(HttpTest, StreamSinkErrorIsReturnedAsIs) {
  // At 1 MiB there is more to deliver after the refused chunk, so a single call shows that the
  // transfer stopped.
  srv().SetScript(R"([{"path": "/s", "body_repeat": {"pattern": "z", "size": 1048576}}])");
  int calls = 0;
  http::StreamHandler h{[](long) { return true; },
                        [&](std::string_view) -> base::Result<> {
                          ++calls;
                          return base::FailWrap("write out.pdf: ", base::Error("no space left on device"));
                        }};
  auto out = http::Stream(Opts(), Get("/s"), h);
  // The header had already arrived, so the sink's failure does not fail the call; it is found in
  // body_error.
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->status, 200);
  ASSERT_TRUE(out->body_error);
  EXPECT_EQ(out->body_error->message, "write out.pdf: no space left on device");
  // The cause must survive as an object of its own: Exchange passes the sink's error along whole
  // instead of building a new one from its text.
  ASSERT_TRUE(out->body_error->cause);
  EXPECT_EQ(out->body_error->cause->message, "no space left on device");
  EXPECT_EQ(calls, 1);
}

TEST_F(HttpTest, StreamLargeBody) {
  // 64u << 20 is 67108864 bytes. The sink checks them as they pass and keeps none, so the test
  // itself never holds the body in memory.
  constexpr size_t kSize = 64u << 20;
  const std::string pattern = "0123456789abcdefghijklmnopqrstuvwxyz";  // 36: chunks never align to it
  for (bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "plain");
    srv().SetScript(std::string(R"([{"path": "/big", "gzip": )") + (gzip ? "true" : "false") +
                    R"(, "body_repeat": {"pattern": ")" + pattern + R"(", "size": )" + std::to_string(kSize) + "}}]");
    size_t seen = 0;
    size_t mismatches = 0;
    int headers = 0;
    http::StreamHandler h{[&](long) {
                            ++headers;
                            return true;
                          },
                          [&](std::string_view chunk) -> base::Result<> {
                            for (char ch : chunk) {
                              // `seen` counts across chunks, so each byte is checked against its
                              // place in the whole body. Were 16384 bytes lost, what follows would
                              // be off by 4 (16384 % 36) and mismatch, since the 36 characters all
                              // differ. A loss of a multiple of 36 would match here and is caught
                              // by comparing `seen` with kSize.
                              if (ch != pattern[seen++ % pattern.size()]) ++mismatches;
                            }
                            return {};
                          }};
    auto out = http::Stream(Opts(), Get("/big"), h);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->status, 200);
    EXPECT_FALSE(out->body_error) << out->body_error->message;
    EXPECT_EQ(headers, 1);
    EXPECT_EQ(seen, kSize);
    EXPECT_EQ(mismatches, 0u);
  }
}

}  // namespace
