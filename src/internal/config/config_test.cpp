// Where the credentials are found and how they are kept, on every
// platform: the environment before the file before the secret store, the
// files looked for and those passed over, the store written before the
// file; and where the configuration lives, through the platform's own file
// layer: the home variable, the directory made on save, the file replaced
// whole.
#include "internal/config/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "secret/keychain.h"
#include "support/env.h"
#include "support/fake_keychain.h"
#include "support/memory_store.h"
#include "support/scratch.h"

namespace internal::config {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* kHome = "USERPROFILE";
constexpr const char* kNoHomeError = "%userprofile% is not defined";
#else
constexpr const char* kHome = "HOME";
constexpr const char* kNoHomeError = "$HOME is not defined";
#endif

using testsupport::MemoryStore;

// A path as the program takes it: UTF-8 on every platform.
std::string Utf8(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class PlatformFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(home_); }
  // A test may have gone into the directory.
  void TearDown() override { fs::current_path(fs::temp_directory_path()); }
  base::Getenv Env(testsupport::EnvMap vars) { return testsupport::MapEnv(std::move(vars)); }

  testsupport::ScratchDir scratch_{"cvl-files-test"};
  const fs::path root_ = scratch_.path();
  // A name outside ASCII: paths are UTF-8 in the program on every platform.
  const fs::path home_ = root_ / fs::path(u8"h\u00f6me \u7528\u6237");
  MemoryStore store_;
};

// A home of its own with an empty configuration directory, an environment
// that is a map, and a store of the test's own.
class LoadAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_ / ".cvl-cli");
    vars_[kHome] = Utf8(home_);
  }
  // A test may have gone into the directory.
  void TearDown() override { fs::current_path(fs::temp_directory_path()); }
  void Write(const std::string& name, const std::string& content) {
    std::ofstream(home_ / ".cvl-cli" / name, std::ios::binary) << content;
  }
  std::string Describe() {
    auto auth = LoadAuth(getenv_, store_);
    if (!auth) return "error: " + auth.error().message;
    return auth->AppKey + "|" + auth->AppSecret;
  }

  testsupport::ScratchDir scratch_{"cvl-config-test"};
  const fs::path home_ = scratch_.path();
  testsupport::EnvMap vars_;
  base::Getenv getenv_ = testsupport::MapEnvOf(vars_);
  MemoryStore store_;
};

const std::string kNotFound = "error: 未找到 appkey/appsecret，请运行 `cvl-cli configure` 进行设置";

TEST_F(LoadAuthTest, EnvironmentThenFile) {
  vars_["CVL_APP_KEY"] = "ek";
  vars_["CVL_APP_SECRET"] = "es";
  Write("config.yaml", "app_key: fk\napp_secret: fs\n");
  EXPECT_EQ(Describe(), "ek|es");

  vars_["CVL_APP_SECRET"] = "";  // empty counts as unset
  EXPECT_EQ(Describe(), "ek|fs");

  vars_.erase("CVL_APP_KEY");
  EXPECT_EQ(Describe(), "fk|fs");
}

TEST_F(LoadAuthTest, FileSearchOrderAndForms) {
  Write("config.yaml", "app_key: from_yaml\napp_secret: s\n");
  Write("config.json", "APP_KEY: from_json\nApp_Secret: s2\n");
  EXPECT_EQ(Describe(), "from_json|s2");
  fs::remove(home_ / ".cvl-cli" / "config.json");
  EXPECT_EQ(Describe(), "from_yaml|s");
  Write("config.yaml", "app_key: 12345\napp_secret: ' keep blanks '\n");
  EXPECT_EQ(Describe(), "12345| keep blanks ");
  fs::remove(home_ / ".cvl-cli" / "config.yaml");
  Write("config", "app_key: bare\napp_secret: name\n");
  EXPECT_EQ(Describe(), "bare|name");
}

TEST_F(LoadAuthTest, HandWrittenFiles) {
  const std::pair<std::string, std::string> cases[] = {
      {"base: &b {app_key: mk, app_secret: ms}\n<<: *b\napp_secret: direct\n", "mk|direct"},
      {"a: &a {APP_KEY: first}\nb: &b {app_key: second, app_secret: s}\n<<: [*a, *b]\n", "first|s"},
      {"app_key: 99999999999999999999\napp_secret: !custom 0x10\n", "99999999999999999999|0x10"},
  };
  for (const auto& [document, expected] : cases) {
    Write("config.yaml", document);
    EXPECT_EQ(Describe(), expected) << document;
  }
}

TEST_F(LoadAuthTest, BadFilesAreIgnored) {
  const fs::path dir = home_ / ".cvl-cli";
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"invalid yaml", [&] { Write("config.yaml", "app_key: [oops\napp_secret: s\n"); }},
      {"top-level list", [&] { Write("config.yaml", "- app_key: k\n- app_secret: s\n"); }},
      {"binary",
       [&] {
         Write("config.yaml", std::string("\x00\xff\xfe\x01"
                                          "app_key: k",
                                          14));
       }},
      {"invalid utf-8", [&] { Write("config.yaml", "app_key: \xff\xfe\napp_secret: \xc3\n"); }},
      {"huge", [&] { Write("config.yaml", "app_key: k\napp_secret: s\n# " + std::string(5 << 20, 'x') + "\n"); }},
      {"directory", [&] { fs::create_directory(dir / "config.yaml"); }},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    c.make();
    EXPECT_EQ(Describe(), kNotFound) << c.name;
  }
}

TEST_F(LoadAuthTest, DirectoryNamedLikeTheFileIsSkipped) {
  fs::create_directory(home_ / ".cvl-cli" / "config.yaml");
  Write("config.yml", "app_key: k\napp_secret: s\n");
  EXPECT_EQ(Describe(), "k|s");
}

TEST_F(LoadAuthTest, HalfACredentialIsNotEnough) {
  vars_["CVL_APP_KEY"] = "ek";
  EXPECT_EQ(Describe(), kNotFound);
}

TEST_F(LoadAuthTest, SecretStoreIsTheLastResort) {
  using Items = std::map<std::pair<std::string, std::string>, std::string>;
  const Items both = {{{"cvl-cli", "app_key"}, "sk"}, {{"cvl-cli", "app_secret"}, "ss"}};
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::string file;
    Items items;
    bool failing;
    std::string want;
    std::vector<std::string> calls;
  } cases[] = {
      {"environment alone", {{"CVL_APP_KEY", "ek"}, {"CVL_APP_SECRET", "es"}}, "", both, false, "ek|es", {}},
      {"file alone", {}, "app_key: fk\napp_secret: fs\n", both, false, "fk|fs", {}},
      {"store alone", {}, "", both, false, "sk|ss", {"get app_key", "get app_secret"}},
      {"store replaces half a pair",
       {{"CVL_APP_KEY", "ek"}},
       "",
       both,
       false,
       "sk|ss",
       {"get app_key", "get app_secret"}},
      {"half a pair in the store",
       {},
       "",
       {{{"cvl-cli", "app_key"}, "sk"}},
       false,
       kNotFound,
       {"get app_key", "get app_secret"}},
      {"unreachable store", {{"CVL_APP_KEY", "ek"}}, "", both, true, kNotFound, {"get app_key", "get app_secret"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vars_ = {{kHome, Utf8(home_)}};
    vars_.insert(c.vars.begin(), c.vars.end());
    fs::remove(home_ / ".cvl-cli" / "config.yaml");
    if (!c.file.empty()) Write("config.yaml", c.file);
    store_.items = c.items;
    store_.failing = c.failing;
    store_.calls.clear();
    EXPECT_EQ(Describe(), c.want);
    EXPECT_EQ(store_.calls, c.calls);
  }
}

TEST_F(LoadAuthTest, SaveAuthStoresBothSecretsBeforeTheFile) {
  const fs::path file = home_ / ".cvl-cli" / "config.yaml";
  fs::remove_all(home_ / ".cvl-cli");
  ASSERT_TRUE(SaveAuth(getenv_, store_, "k1", "s1"));
  EXPECT_EQ(store_.calls, (std::vector<std::string>{"get app_key", "get app_secret", "set app_key", "set app_secret"}));
  EXPECT_EQ(store_.items.at({"cvl-cli", "app_secret"}), "s1");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(Describe(), "k1|s1");  // the file holds the key alone: both come from the store

  // A store that fails stops the save before anything else is written.
  fs::remove(file);
  store_.calls.clear();
  store_.failing = true;
  auto saved = SaveAuth(getenv_, store_, "k2", "s2");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "dbus: no reply within 25000 ms");
  EXPECT_EQ(store_.calls, std::vector<std::string>{"get app_key"});
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(LoadAuthTest, RelativeHomeCountsFromTheWorkingDirectory) {
  Write("config.yaml", "app_key: rk\napp_secret: rs\n");
  fs::current_path(home_.parent_path());
  const std::string name = Utf8(home_.filename());
  vars_[kHome] = "./" + name + "/../" + name;
  EXPECT_EQ(Describe(), "rk|rs");
}

TEST_F(PlatformFilesTest, HomeVariableIsRequiredToLoad) {
  const std::map<std::string, std::string> envs[] = {
      {{"CVL_APP_KEY", "k"}, {"CVL_APP_SECRET", "s"}},
      {{"CVL_APP_KEY", "k"}, {"CVL_APP_SECRET", "s"}, {kHome, ""}},
#ifdef _WIN32
      // The Linux variable means nothing here.
      {{"CVL_APP_KEY", "k"}, {"CVL_APP_SECRET", "s"}, {"HOME", Utf8(home_)}},
#endif
  };
  for (const auto& vars : envs) {
    auto auth = LoadAuth(Env(vars), store_);
    ASSERT_FALSE(auth);
    EXPECT_EQ(auth.error().message, kNoHomeError);
  }
}

TEST_F(PlatformFilesTest, SaveMakesTheDirectoryAndReplacesTheFile) {
  auto env = Env({{kHome, Utf8(home_)}});
  ASSERT_TRUE(SaveAuth(env, store_, "first", "s1"));
  const fs::path file = home_ / ".cvl-cli" / "config.yaml";
  EXPECT_EQ(Slurp(file), "app_key: first\n");
  ASSERT_TRUE(SaveAuth(env, store_, "second", "s2"));
  EXPECT_EQ(Slurp(file), "app_key: second\n");
  // Nothing but the file is left in the directory (no temporary files).
  EXPECT_EQ(std::distance(fs::directory_iterator(home_ / ".cvl-cli"), fs::directory_iterator()), 1);

  auto auth = LoadAuth(env, store_);
  ASSERT_TRUE(auth) << auth.error().message;
  EXPECT_EQ(auth->AppKey + "|" + auth->AppSecret, "second|s2");
}

TEST_F(PlatformFilesTest, SaveWithoutHomeUsesTheWorkingDirectory) {
  fs::current_path(home_);
  ASSERT_TRUE(SaveAuth(Env({}), store_, "here", "s"));
  EXPECT_EQ(Slurp(home_ / ".cvl-cli" / "config.yaml"), "app_key: here\n");
}

TEST_F(PlatformFilesTest, WriteFailuresNameTheStep) {
  // A directory where the file should be, and a file where its directory should be.
  fs::create_directories(home_ / "dir.yaml");
  std::ofstream(home_ / "plain") << "x";
  auto written = WriteConfigFile(Utf8(home_ / "dir.yaml"), "a: b\n");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message.starts_with("open " + Utf8(home_ / "dir.yaml") + ": "))
      << written.error().message;

  auto saved = SaveAuth(Env({{kHome, Utf8(home_ / "plain")}}), store_, "k", "s");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message.starts_with("mkdir ")) << saved.error().message;
  EXPECT_EQ(Slurp(home_ / "plain"), "x");
}

// The stored pair is whole after every save: what the store can't hold is
// refused before anything is written, and a write that stops halfway is
// undone: a secret refused takes the new key back out; a write left
// unanswered, which may have gone in or not, puts both items back. When
// that fails too, the error says so.
TEST_F(PlatformFilesTest, SaveKeepsTheStoredPairWhole) {
  const auto env = Env({{kHome, Utf8(home_)}});
  const std::string broken =
      "；密钥库中的 appkey 和 appsecret 已不再匹配（恢复原值失败: putting app_key back failed），请重新运行 `cvl-cli "
      "configure`";
  struct Case {
    const char* name;
    bool had_pair;
    std::function<void(MemoryStore&)> fault;
    std::vector<std::string> calls;
    std::string error;
    std::string key_after, secret_after;  // "" when there is no such item afterwards
  } cases[] = {
      {"secret too large for the store",
       true,
       [](MemoryStore& s) { s.capacity = 8; },
       {},
       "the secret of cvl-cli:app_secret is too long",
       "old-key",
       "old-secret"},
      {"secret refused, old key put back",
       true,
       [](MemoryStore& s) { s.refused_set.insert("app_secret"); },
       {"get app_key", "get app_secret", "set app_key", "set app_secret", "put back app_key"},
       "writing app_secret failed",
       "old-key",
       "old-secret"},
      {"secret refused, new key taken out",
       false,
       [](MemoryStore& s) { s.refused_set.insert("app_secret"); },
       {"get app_key", "get app_secret", "set app_key", "set app_secret", "put back app_key"},
       "writing app_secret failed",
       "",
       ""},
      {"key refused: nothing to undo",
       true,
       [](MemoryStore& s) { s.refused_set.insert("app_key"); },
       {"get app_key", "get app_secret", "set app_key"},
       "writing app_key failed",
       "old-key",
       "old-secret"},
      // A write that went unanswered may have gone in: both are put back.
      {"secret unanswered, not written",
       true,
       [](MemoryStore& s) { s.unanswered_set["app_secret"] = false; },
       {"get app_key", "get app_secret", "set app_key", "set app_secret", "put back app_key", "put back app_secret"},
       "no answer to writing app_secret",
       "old-key",
       "old-secret"},
      {"secret unanswered, written all the same",
       true,
       [](MemoryStore& s) { s.unanswered_set["app_secret"] = true; },
       {"get app_key", "get app_secret", "set app_key", "set app_secret", "put back app_key", "put back app_secret"},
       "no answer to writing app_secret",
       "old-key",
       "old-secret"},
      {"secret unanswered, written, none before",
       false,
       [](MemoryStore& s) { s.unanswered_set["app_secret"] = true; },
       {"get app_key", "get app_secret", "set app_key", "set app_secret", "put back app_key", "put back app_secret"},
       "no answer to writing app_secret",
       "",
       ""},
      // So may a write whose answer was lost (the store went away, or said
      // what can't be read): anything but a refusal.
      {"secret's answer lost, written all the same",
       true,
       [](MemoryStore& s) { s.lost_set["app_secret"] = true; },
       {"get app_key", "get app_secret", "set app_key", "set app_secret", "put back app_key", "put back app_secret"},
       "the answer to writing app_secret was lost",
       "old-key",
       "old-secret"},
      {"key's answer lost, written all the same",
       true,
       [](MemoryStore& s) { s.lost_set["app_key"] = true; },
       {"get app_key", "get app_secret", "set app_key", "put back app_key"},
       "the answer to writing app_key was lost",
       "old-key",
       "old-secret"},
      {"key unanswered, written all the same",
       true,
       [](MemoryStore& s) { s.unanswered_set["app_key"] = true; },
       {"get app_key", "get app_secret", "set app_key", "put back app_key"},
       "no answer to writing app_key",
       "old-key",
       "old-secret"},
      {"the key can't be put back",
       true,
       [](MemoryStore& s) {
         s.refused_set.insert("app_secret");
         s.failing_put_back = true;
       },
       {"get app_key", "get app_secret", "set app_key", "set app_secret", "put back app_key"},
       "writing app_secret failed" + broken,
       "new-key",
       "old-secret"},
      // An item as it was that can't be read couldn't be put back.
      {"old items unreadable",
       true,
       [](MemoryStore& s) { s.failing_get = true; },
       {"get app_key"},
       MemoryStore::kUnreachable,
       "old-key",
       "old-secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStore store;
    if (c.had_pair) {
      store.items[{"cvl-cli", "app_key"}] = "old-key";
      store.items[{"cvl-cli", "app_secret"}] = "old-secret";
    }
    c.fault(store);
    auto saved = SaveAuth(env, store, "new-key", "a-secret-longer-than-8");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, c.error);
    EXPECT_EQ(store.calls, c.calls);
    auto item = [&](const char* user) {
      auto it = store.items.find({"cvl-cli", user});
      return it == store.items.end() ? "" : it->second;
    };
    EXPECT_EQ(item("app_key"), c.key_after);
    EXPECT_EQ(item("app_secret"), c.secret_after);
    EXPECT_FALSE(fs::exists(home_ / ".cvl-cli" / "config.yaml"));
  }
}

// On the macOS Keychain (its fake): a second write that the Keychain
// refuses (a prompt cancelled, a full disk) takes the new key back out.
TEST_F(PlatformFilesTest, SaveOnTheKeychainKeepsThePairWhole) {
  const auto env = Env({{kHome, Utf8(home_)}});
  struct Case {
    secret::keychain::OSStatus status;
    std::string error;
  } cases[] = {
      {-128, "failed to unlock correct collection 'login'"},
      {-34, "keychain: writing cvl-cli:app_secret failed: The disk is full (OSStatus -34)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    secret::keychain::ForgetRefusal();
    testsupport::FakeKeychain keychain;
    keychain.items = {{{"cvl-cli", "app_key"}, "old-key"}, {{"cvl-cli", "app_secret"}, "old-secret"}};
    keychain.scripted["update app_secret"] = {c.status};
    {
      auto store = secret::keychain::NewStore(keychain.api());
      auto saved = SaveAuth(env, *store, "new-key", "new-secret");
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().message, c.error);
    }
    EXPECT_EQ(keychain.calls,
              (std::vector<std::string>{"copy app_key", "copy app_secret", "add app_key", "update app_key",
                                        "add app_secret", "update app_secret", "add app_key", "update app_key"}));
    EXPECT_EQ(keychain.items.at({"cvl-cli", "app_key"}), "old-key");
    EXPECT_EQ(keychain.items.at({"cvl-cli", "app_secret"}), "old-secret");
    EXPECT_EQ(keychain.live_objects(), 0);
    EXPECT_FALSE(fs::exists(home_ / ".cvl-cli" / "config.yaml"));
  }
  secret::keychain::ForgetRefusal();
}

}  // namespace
}  // namespace internal::config
