// Where the configuration lives on each platform, through the platform's
// own file layer: the home variable, the directory made on save, the file
// replaced whole.
#include "internal/config/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/memory_store.h"
#include "support/env.h"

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

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class PlatformFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / (std::string("cvl-files-test-") + info->name());
    fs::remove_all(root_);
    // A name outside ASCII: paths are UTF-8 in the program on every platform.
    home_ = root_ / fs::path(u8"h\u00f6me \u7528\u6237");
    fs::create_directories(home_);
  }
  void TearDown() override {
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(root_);
  }
  base::Getenv Env(testsupport::EnvMap vars) { return testsupport::MapEnv(std::move(vars)); }
  static std::string Utf8(const fs::path& p) {
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
  }

  fs::path root_;
  fs::path home_;
  MemoryStore store_;
};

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
// refused before anything is written, and a secret that fails to go in
// takes the new key back out.
TEST_F(PlatformFilesTest, SaveKeepsTheStoredPairWhole) {
  const auto env = Env({{kHome, Utf8(home_)}});
  struct Case {
    const char* name;
    bool had_pair;
    size_t capacity;
    bool get_fails;
    bool secret_refused;
    std::vector<std::string> calls;
    std::string key_after;  // "" when there is no key item afterwards
  } cases[] = {
      {"secret too large for the store", true, 8, false, false, {}, "old-key"},
      {"secret refused, old key put back", true, 0, false, true,
       {"get app_key", "set app_key", "set app_secret", "set app_key"}, "old-key"},
      {"secret refused, new key taken out", false, 0, false, true,
       {"get app_key", "set app_key", "set app_secret", "remove app_key"}, ""},
      // The key item as it was can't be read, so couldn't be put back.
      {"old key unreadable", true, 0, true, true, {"get app_key"}, "old-key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStore store;
    if (c.had_pair) {
      store.items[{"cvl-cli", "app_key"}] = "old-key";
      store.items[{"cvl-cli", "app_secret"}] = "old-secret";
    }
    store.capacity = c.capacity;
    store.failing_get = c.get_fails;
    if (c.secret_refused) store.refused_set.insert("app_secret");
    auto saved = SaveAuth(env, store, "new-key", "a-secret-longer-than-8");
    ASSERT_FALSE(saved);
    EXPECT_EQ(store.calls, c.calls);
    auto key = store.items.find({"cvl-cli", "app_key"});
    EXPECT_EQ(key == store.items.end() ? "" : key->second, c.key_after);
    EXPECT_FALSE(fs::exists(home_ / ".cvl-cli" / "config.yaml"));
  }
}

}  // namespace
}  // namespace internal::config
