#include "internal/config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "support/env.h"
#include "support/memory_store.h"
#include "support/scratch.h"

namespace internal::config {
namespace {

namespace fs = std::filesystem;

using testsupport::MemoryStore;

// An environment that is a map, and a store of the test's own.
struct Env {
  std::map<std::string, std::string> vars;
  MemoryStore store;
  base::Getenv getenv = testsupport::MapEnvOf(vars);
};

class LoadAuthOnPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_ / ".cvl-cli");
    env_.vars["HOME"] = home_.string();
  }

  void Write(const std::string& name, const std::string& content) {
    std::ofstream(home_ / ".cvl-cli" / name, std::ios::binary) << content;
  }
  std::string Describe() {
    auto auth = LoadAuth(env_.getenv, env_.store);
    if (!auth) return "error: " + auth.error().message;
    return auth->AppKey + "|" + auth->AppSecret;
  }

  testsupport::ScratchDir scratch_{"cvl-config-test"};
  const fs::path home_ = scratch_.path();
  Env env_;
};

const std::string kNotFound = "error: 未找到 appkey/appsecret，请运行 `cvl-cli configure` 进行设置";

// What only a POSIX file system holds in place of a configuration file is
// passed over as a bad file is (the rest of the lookup is in config_test.cpp).
TEST_F(LoadAuthOnPosixTest, FilesOfOtherKindsAreIgnored) {
  const fs::path dir = home_ / ".cvl-cli";
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"fifo", [&] { ASSERT_EQ(mkfifo((dir / "config.yaml").c_str(), 0600), 0); }},
      {"dangling symlink", [&] { fs::create_symlink(dir / "nowhere", dir / "config.yaml"); }},
      {"unreadable",
       [&] {
         Write("config.yaml", "app_key: k\napp_secret: s\n");
         // root reads anything; a dangling entry stands in for it then
         fs::permissions(dir / "config.yaml", fs::perms::none);
         if (geteuid() == 0) fs::remove(dir / "config.yaml");
       }},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    c.make();
    EXPECT_EQ(Describe(), kNotFound) << c.name;
  }
}

}  // namespace
}  // namespace internal::config
