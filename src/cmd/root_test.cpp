// The tree as main builds it, run on dependencies of the test's own.
#include "cmd/root.h"

#include <gtest/gtest.h>

#include <string>

#include "support/program.h"

namespace cmd {
namespace {

// Runs the full command tree with a test base URL, a fake transport and a fake secret store, to
// check what the commands share. The tests show that flags do not carry over between runs, that
// gateway calls and documents both go to the configured host, and that credentials can come from
// the store. SetUp prepares a successful gateway envelope, which a test may replace with an answer
// of its own.
struct Program : ::testing::Test {
  testsupport::Program program{Settings{.base_url = "https://platform.test"}};
  void SetUp() override {
    program.transport.Answer(
        {.body = R"({"code":200,"msg":"","subCode":"","result":{"data":[{"companyCode":"C1"}]},"contextId":"x"})"});
  }
  // The business parameters of the one request sent.
  std::string Biz() {
    for (auto& [name, value] : testsupport::FormFields(program.transport.received.at(0).body.value_or("")))
      if (name == "bizcontent") return value;
    return "<none>";
  }
};

TEST_F(Program, EachRunSendsOnlyItsOwnFlags) {
  // The order matters: the second company query follows one that set a name and a page size of 5,
  // and it must send an empty name and the default 10 again.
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
    // Emptying the record makes index 0 below the request of this run.
    program.transport.received.clear();
    auto ran = program.Run(c.args);
    ASSERT_EQ(ran.status, 0) << ran.err;
    ASSERT_EQ(program.transport.received.size(), 1u);
    EXPECT_EQ(program.transport.received[0].url, "https://platform.test/open/openapi/do");
    EXPECT_EQ(Biz(), c.biz);
  }
  // The method flag was given to the call above, not to this one.
  auto ran = program.Run({"api", "call", "--json", "{}"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_TRUE(ran.err.starts_with("Error: required flag(s) \"method\" not set\n")) << ran.err;
}

TEST_F(Program, DocumentsComeFromTheSettingsHostThroughTheTransport) {
  // This takes the place of the envelope from SetUp, as docs list copies the body out unchanged.
  program.transport.Answer({.body = "the index"});
  EXPECT_EQ(program.Run({"docs", "list"}), (testsupport::Outcome{0, "the index", ""}));
  EXPECT_EQ(program.Run({"docs", "get", "-m", "a/b"}).status, 0);
  ASSERT_EQ(program.transport.received.size(), 2u);
  EXPECT_EQ(program.transport.received[0].url, "https://platform.test/developer/vuvivovo/methods-index.json");
  EXPECT_EQ(program.transport.received[1].url, "https://platform.test/developer/vuvivovo/methods/a%2Fb.json");
}

TEST_F(Program, CredentialsComeFromTheGivenStore) {
  program.env.erase("CVL_APP_KEY");
  program.env.erase("CVL_APP_SECRET");
  // With both environment variables gone, the key seen in the form can only have come from these
  // entries.
  program.secrets.items[{"cvl-cli", "app_key"}] = "stored-key";
  program.secrets.items[{"cvl-cli", "app_secret"}] = "stored-secret";
  auto ran = program.Run({"goods", "search", "-g", "G1"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  ASSERT_EQ(program.transport.received.size(), 1u);
  // Index 0 relies on appkey being the first field of the form.
  EXPECT_EQ(testsupport::FormFields(*program.transport.received[0].body)[0],
            (std::pair<std::string, std::string>{"appkey", "stored-key"}));
}

}  // namespace
}  // namespace cmd
