#include "internal/config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace internal::config {
namespace {

namespace fs = std::filesystem;

// A context whose environment is a map, with the session bus pointed at a
// socket that does not exist, so the secret store answers at once with an
// error and nothing is launched.
struct Env {
  std::map<std::string, std::string> vars;
  std::string out, err;
  base::Sink out_sink = base::StringSink(out);
  base::Sink err_sink = base::StringSink(err);
  base::Source in = base::StringSource("");
  cli::Context ctx{.out = out_sink, .err = err_sink, .in = in};

  Env() {
    vars["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/cvl-test-bus";
    ctx.getenv = [this](const std::string& k) -> std::optional<std::string> {
      auto it = vars.find(k);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
};

class LoadAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("cvl-config-test-" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / ".cvl-cli");
    env_.vars["HOME"] = home_.string();
  }
  void TearDown() override { fs::remove_all(home_); }

  void Write(const std::string& name, const std::string& content) {
    std::ofstream(home_ / ".cvl-cli" / name, std::ios::binary) << content;
  }
  std::string Describe() {
    auto auth = LoadAuth(env_.ctx);
    if (!auth) return "error: " + auth.error().message;
    return auth->AppKey + "|" + auth->AppSecret;
  }

  fs::path home_;
  Env env_;
};

const std::string kNotFound = "error: 未找到 appkey/appsecret，请运行 `cvl-cli configure` 进行设置";

TEST_F(LoadAuthTest, EnvironmentThenFile) {
  env_.vars["CVL_APP_KEY"] = "ek";
  env_.vars["CVL_APP_SECRET"] = "es";
  Write("config.yaml", "app_key: fk\napp_secret: fs\n");
  EXPECT_EQ(Describe(), "ek|es");

  env_.vars["CVL_APP_SECRET"] = "";  // empty counts as unset
  EXPECT_EQ(Describe(), "ek|fs");

  env_.vars.erase("CVL_APP_KEY");
  EXPECT_EQ(Describe(), "fk|fs");
}

TEST_F(LoadAuthTest, HomeIsRequired) {
  env_.vars["CVL_APP_KEY"] = "ek";
  env_.vars["CVL_APP_SECRET"] = "es";
  env_.vars.erase("HOME");
  EXPECT_EQ(Describe(), "error: $HOME is not defined");
  env_.vars["HOME"] = "";
  EXPECT_EQ(Describe(), "error: $HOME is not defined");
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

TEST_F(LoadAuthTest, BadFilesAreIgnored) {
  const fs::path dir = home_ / ".cvl-cli";
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"invalid yaml", [&] { Write("config.yaml", "app_key: [oops\napp_secret: s\n"); }},
      {"top-level list", [&] { Write("config.yaml", "- app_key: k\n- app_secret: s\n"); }},
      {"binary", [&] { Write("config.yaml", std::string("\x00\xff\xfe\x01app_key: k", 14)); }},
      {"invalid utf-8", [&] { Write("config.yaml", "app_key: \xff\xfe\napp_secret: \xc3\n"); }},
      {"huge", [&] { Write("config.yaml", "app_key: k\napp_secret: s\n# " + std::string(5 << 20, 'x') + "\n"); }},
      {"fifo", [&] { ASSERT_EQ(mkfifo((dir / "config.yaml").c_str(), 0600), 0); }},
      {"dangling symlink", [&] { fs::create_symlink(dir / "nowhere", dir / "config.yaml"); }},
      {"directory", [&] { fs::create_directory(dir / "config.yaml"); }},
      {"unreadable", [&] {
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

TEST_F(LoadAuthTest, DirectoryNamedLikeTheFileIsSkipped) {
  fs::create_directory(home_ / ".cvl-cli" / "config.yaml");
  Write("config.yml", "app_key: k\napp_secret: s\n");
  EXPECT_EQ(Describe(), "k|s");
}

TEST_F(LoadAuthTest, HalfACredentialIsNotEnough) {
  env_.vars["CVL_APP_KEY"] = "ek";
  EXPECT_EQ(Describe(), kNotFound);
}

TEST_F(LoadAuthTest, RelativeHomeCountsFromTheWorkingDirectory) {
  Write("config.yaml", "app_key: rk\napp_secret: rs\n");
  auto cwd = fs::current_path();
  fs::current_path(home_.parent_path());
  env_.vars["HOME"] = "./" + home_.filename().string() + "/../" + home_.filename().string();
  std::string got = Describe();
  fs::current_path(cwd);
  EXPECT_EQ(got, "rk|rs");
}

}  // namespace
}  // namespace internal::config
