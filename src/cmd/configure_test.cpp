// configure in-process: the answers on standard input, the pair in the
// secret store and the key in the configuration file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/program.h"
#include "support/scratch.h"

namespace cmd {
namespace {

namespace fs = std::filesystem;
using testsupport::Outcome;

const std::string kPrompts = "请输入appkey:\n请输入appsecret:\n";
const std::string kUsage = "Usage:\n  cvl-cli configure [flags]\n\nFlags:\n  -h, --help   help for configure\n";

struct Configure : testsupport::CommandTest {
  Configure() : CommandTest({"configure"}, kUsage) {}
  testsupport::ScratchDir scratch{"cvl-configure-test"};
  const fs::path& home = scratch.path();

  void SetUp() override { program.env = {{"HOME", scratch.Utf8()}, {"USERPROFILE", scratch.Utf8()}}; }

  // Nothing stored: an empty store and no configuration directory.
  void Forget() {
    program.secrets.items.clear();
    program.secrets.calls.clear();
    fs::remove_all(home / ".cvl-cli");
  }
  std::string Stored(const std::string& user) {
    auto it = program.secrets.items.find({"cvl-cli", user});
    return it == program.secrets.items.end() ? "<none>" : it->second;
  }
  std::string ConfigFile() {
    std::ifstream in(home / ".cvl-cli" / "config.yaml", std::ios::binary);
    if (!in) return "<none>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(Configure, StoresThePairAndTheKeyFile) {
  struct Case {
    std::string input;
    std::string key, secret, file;
  } cases[] = {
      {"key-1\nsecret-1", "key-1", "secret-1", "app_key: key-1\n"},
      {"  \tkey-2 \r\n\tsecret 2\xc2\xa0\r\n", "key-2", "secret 2", "app_key: key-2\n"},
      {"12345\ns\n", "12345", "s", "app_key: \"12345\"\n"},
      {"钥匙\n秘密\n", "钥匙", "秘密", "app_key: 钥匙\n"},
      // A byte order mark opening the input is dropped; one anywhere else is
      // part of the answer.
      {"\xef\xbb\xbfkey-3\r\nsecret-3\r\n", "key-3", "secret-3", "app_key: key-3\n"},
      {"\xef\xbb\xbf\xef\xbb\xbfk\n\xef\xbb\xbfs\n", "\xef\xbb\xbfk", "\xef\xbb\xbfs", "app_key: \"\\uFEFFk\"\n"},
      // The longest answers taken, their line ends not counted.
      {std::string(65536, 'k') + "\r\ns\n", std::string(65536, 'k'), "s", "app_key: " + std::string(65536, 'k') + "\n"},
      {"k\n" + std::string(65536, 's') + "\r", "k", std::string(65536, 's'), "app_key: k\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    Forget();
    EXPECT_OUTCOME(program.Run({"configure", "extra", "args"}, c.input), (Outcome{0, kPrompts + "配置已经保存\n", ""}));
    EXPECT_EQ(Stored("app_key"), c.key);
    EXPECT_EQ(Stored("app_secret"), c.secret);
    EXPECT_EQ(ConfigFile(), c.file);
    // Both secrets go to the store before the file is written.
    EXPECT_EQ(program.secrets.calls,
              (std::vector<std::string>{"get app_key", "get app_secret", "set app_key", "set app_secret"}));
  }
}

// Nothing is stored, nor the directory made, when the answers won't do or
// the store fails.
TEST_F(Configure, Refusals) {
  const std::string too_long = Error("appkey或appsecret过长: 超过 65536 字节");
  struct Case {
    const char* name;
    std::string input;
    bool store_fails;
    Outcome outcome;
  } cases[] = {
      {"no input", "", false, {1, kPrompts, Error("appkey和appsecret不能为空")}},
      {"only a key", "only-key\n", false, {1, kPrompts, Error("appkey和appsecret不能为空")}},
      {"empty lines", "\n\n", false, {1, kPrompts, Error("appkey和appsecret不能为空")}},
      {"blank key", " \t\r\n secret\n", false, {1, kPrompts, Error("appkey和appsecret不能为空")}},
      {"key too long", std::string(65537, 'k') + "\ns\n", false, {1, "请输入appkey:\n", too_long}},
      {"key too long before CR LF", std::string(65537, 'k') + "\r\ns\n", false, {1, "请输入appkey:\n", too_long}},
      {"secret too long", "k\n" + std::string(65537, 's') + "\n", false, {1, kPrompts, too_long}},
      {"secret too long without a line end", "k\n" + std::string(65537, 's'), false, {1, kPrompts, too_long}},
      {"secret with a CR too many", "k\n" + std::string(65536, 's') + "\r\r\n", false, {1, kPrompts, too_long}},
      {"store unreachable", "k\ns\n", true, {1, kPrompts, Error("保存配置文件失败: dbus: no reply within 25000 ms")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    program.secrets.failing = c.store_fails;
    EXPECT_OUTCOME(program.Run({"configure"}, c.input), c.outcome);
    EXPECT_TRUE(program.secrets.items.empty());
    EXPECT_FALSE(fs::exists(home / ".cvl-cli"));
  }
}

// The store, written first, keeps the pair when the file can't be written.
TEST_F(Configure, FileFailureAfterTheStore) {
  std::ofstream(home / ".cvl-cli", std::ios::binary) << "a file where the directory goes";
  auto ran = program.Run({"configure"}, "k\ns\n");
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, kPrompts);
  EXPECT_TRUE(ran.err.starts_with("Error: 保存配置文件失败: mkdir ")) << ran.err;
  EXPECT_TRUE(ran.err.ends_with("\n" + kUsage + "\n")) << ran.err;
  EXPECT_EQ(Stored("app_key") + "|" + Stored("app_secret"), "k|s");
}

// What configure stored is what the gateway commands sign with.
TEST_F(Configure, LaterCallsUseWhatWasStored) {
  ASSERT_EQ(program.Run({"configure"}, "stored-key\nstored-secret\n").status, 0);
  program.transport.Answer({.body = R"({"code":200})"});
  auto ran = program.Run({"api", "call", "--method", "m", "--json", "{}"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(program.GatewayForm()["appkey"], "stored-key");
}

}  // namespace
}  // namespace cmd
