#include "cmd/root.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/percent.h"
#include "http/transport.h"
#include "support/memory_store.h"

namespace cmd {
namespace {

// Records every request and answers it with 200 and `body`.
struct Recording final : http::Transport {
  struct Sent {
    std::string url;
    std::string body;
  };
  std::vector<Sent> sent;
  std::string body = R"({"code":200,"msg":"","subCode":"","result":{"data":[{"companyCode":"C1"}]},"contextId":"x"})";

  base::Result<> Ready() override { return {}; }
  std::optional<std::string> Run(const http::Options&, const http::HopRequest& req, http::HopEvents& events) override {
    sent.push_back({req.url, req.body ? *req.body : ""});
    if (events.on_header(http::HopHeader{.status = 200})) (void)events.on_body(body);
    return std::nullopt;
  }
};

// The value of one field of a form-encoded body.
std::string FormField(const std::string& body, const std::string& name) {
  size_t start = body.find(name + "=");
  if (start == std::string::npos) return "<none>";
  start += name.size() + 1;
  return base::PercentDecoded(body.substr(start, body.find('&', start) - start));
}

// One tree, built from dependencies of the test's own, run again and again.
struct Program : ::testing::Test {
  std::string out_text, err_text;
  base::Sink out = base::StringSink(out_text);
  base::Sink err = base::StringSink(err_text);
  base::Source in = base::StringSource("");
  // A home without a configuration file.
  std::map<std::string, std::string> env = {{"HOME", "/nonexistent/home"},
                                            {"USERPROFILE", "/nonexistent/home"},
                                            {"CVL_APP_KEY", "key"},
                                            {"CVL_APP_SECRET", "secret"}};
  cli::Context ctx{.out = out,
                   .err = err,
                   .in = in,
                   .getenv = [this](const std::string& name) -> std::optional<std::string> {
                     auto it = env.find(name);
                     if (it == env.end()) return std::nullopt;
                     return it->second;
                   }};
  testsupport::MemoryStore secrets;
  Recording transport;
  const Deps deps{
      .ctx = ctx,
      .settings = Settings{.base_url = "https://platform.test"},
      .secrets = secrets,
      .transport = transport,
      .now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); },
  };
  std::unique_ptr<cli::Command> root = NewRootCmd(deps);

  bool Run(const cli::Args& args) {
    out_text.clear();
    err_text.clear();
    return static_cast<bool>(cli::Execute(*root, ctx, args));
  }
};

TEST_F(Program, EachRunSendsOnlyItsOwnFlags) {
  struct Case {
    cli::Args args;
    std::string biz;
  } cases[] = {
      {{"company", "query", "--name", "甲", "--pageSize", "5"},
       R"({"companyCode":"","companyName":"甲","busiBrand":"","fax":"","tel":"","pageIndex":0,"pageSize":5,"companyCodes":""})"},
      {{"company", "query"},
       R"({"companyCode":"","companyName":"","busiBrand":"","fax":"","tel":"","pageIndex":0,"pageSize":10,"companyCodes":""})"},
      {{"api", "call", "--method", "erp.a", "--json", R"({"x":1})"}, R"({"x":1})"},
      {{"goods", "search", "-g", "G1"}, R"({"goodsCode":"G1","pageIndex":0,"pageSize":10})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    transport.sent.clear();
    ASSERT_TRUE(Run(c.args)) << err_text;
    ASSERT_EQ(transport.sent.size(), 1u);
    EXPECT_EQ(transport.sent[0].url, "https://platform.test/open/openapi/do");
    EXPECT_EQ(FormField(transport.sent[0].body, "bizcontent"), c.biz);
    EXPECT_EQ(FormField(transport.sent[0].body, "timestamp").size(), 19u);
  }
  // The method flag was given to the call above, not to this one.
  EXPECT_FALSE(Run({"api", "call", "--json", "{}"}));
  EXPECT_TRUE(err_text.starts_with("Error: required flag(s) \"method\" not set\n")) << err_text;
}

TEST_F(Program, DocumentsComeFromTheSettingsHostThroughTheTransport) {
  transport.body = "the index";
  ASSERT_TRUE(Run({"docs", "list"})) << err_text;
  EXPECT_EQ(out_text, "the index");
  ASSERT_TRUE(Run({"docs", "get", "-m", "a/b"})) << err_text;
  ASSERT_EQ(transport.sent.size(), 2u);
  EXPECT_EQ(transport.sent[0].url, "https://platform.test/developer/vuvivovo/methods-index.json");
  EXPECT_EQ(transport.sent[1].url, "https://platform.test/developer/vuvivovo/methods/a%2Fb.json");
}

TEST_F(Program, CredentialsComeFromTheGivenStore) {
  env.erase("CVL_APP_KEY");
  env.erase("CVL_APP_SECRET");
  secrets.items[{"cvl-cli", "app_key"}] = "stored-key";
  secrets.items[{"cvl-cli", "app_secret"}] = "stored-secret";
  ASSERT_TRUE(Run({"goods", "search", "-g", "G1"})) << err_text;
  ASSERT_EQ(transport.sent.size(), 1u);
  EXPECT_EQ(FormField(transport.sent[0].body, "appkey"), "stored-key");
}

}  // namespace
}  // namespace cmd
