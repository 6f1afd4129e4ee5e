// The credentials on Windows: an extended-length profile path, and the
// pair in the real Credential Manager when Ctrl-C comes between its two
// writes.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/interrupt.h"
#include "base/wide_windows.h"
#include "internal/config/config.h"
#include "support/ctrl_c_windows.h"
#include "support/env.h"
#include "support/memory_store.h"
#include "support/scratch.h"

namespace internal::config {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::wstring& path) {
  std::ifstream in(fs::path(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class WindowsPathsTest : public ::testing::Test {
 protected:
  // The key is to come from the file.
  base::Getenv Profile(const std::string& profile) {
    return testsupport::MapEnv({{"USERPROFILE", profile}, {"CVL_APP_SECRET", "s"}});
  }

  testsupport::ScratchDir scratch_{"cvl-paths"};
  const std::wstring root_ = scratch_.path().wstring();
};

// configure and a later lookup with the profile given as an extended-length
// path. (Wine reaches no \\\\server\\share, not even \\\\localhost\\C$: the
// table above holds the UNC rules.)
TEST_F(WindowsPathsTest, ProfileOnAnExtendedLengthPath) {
  const std::string profile = "\\\\?\\" + base::Narrow(root_) + "\\profile";
  testsupport::MemoryStore store;
  auto saved = SaveAuth(Profile(profile), store, "k-ext", "s");
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(Slurp(base::Widen(profile + "\\.cvl-cli\\config.yaml")), "app_key: k-ext\n");
  auto auth = LoadAuth(Profile(profile), store);
  ASSERT_TRUE(auth) << auth.error().message;
  EXPECT_EQ(auth->AppKey, "k-ext");
}

// The Credential Manager, with Ctrl-C pressed right after the key went in.
class CtrlCAfterTheKey final : public secret::Store {
 public:
  base::Result<std::string> Get(const std::string& service, const std::string& user) override {
    return real->Get(service, user);
  }
  base::Result<> Set(const std::string& service, const std::string& user, const std::string& secret) override {
    auto written = real->Set(service, user, secret);
    if (written && user == kKeyAppKey) pressed = testsupport::SendCtrlC();
    return written;
  }
  base::Result<> Remove(const std::string& service, const std::string& user) override {
    return real->Remove(service, user);
  }
  base::Result<> PutBack(const std::string& service, const std::string& user,
                         const std::optional<std::string>& previous) override {
    return real->PutBack(service, user, previous);
  }
  base::Result<> Fits(const std::string& service, const std::string& user, const std::string& secret) override {
    return real->Fits(service, user, secret);
  }
  std::unique_ptr<secret::Store> real = secret::SystemStore({});
  bool pressed = false;
};

// The stored pair stays whole: the secret is not written, the key is put
// back, and the run learns of the Ctrl-C to end by it once it has said
// why. (Without the hold, the Ctrl-C ended the process there, the new key
// beside the old secret.)
TEST_F(WindowsPathsTest, CtrlCBetweenTheTwoWritesLeavesThePairWhole) {
  CtrlCAfterTheKey store;
  ASSERT_TRUE(store.real->Set(kServiceName, kKeyAppKey, "OLDKEY"));
  ASSERT_TRUE(store.real->Set(kServiceName, kKeyAppSecret, "OLDSEC"));
  const std::string profile = base::Narrow(root_) + "\\profile";
  auto saved = SaveAuth(Profile(profile), store, "NEWKEY", "NEWSEC");
  ASSERT_TRUE(store.pressed);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "credential manager: writing cvl-cli:app_secret interrupted by CTRL_C_EVENT");
  EXPECT_EQ(store.real->Get(kServiceName, kKeyAppKey).value_or(""), "OLDKEY");
  EXPECT_EQ(store.real->Get(kServiceName, kKeyAppSecret).value_or(""), "OLDSEC");
  EXPECT_TRUE(base::InterruptHeld());
  EXPECT_FALSE(fs::exists(fs::path(base::Widen(profile + "\\.cvl-cli\\config.yaml"))));
  (void)store.real->Remove(kServiceName, kKeyAppKey);
  (void)store.real->Remove(kServiceName, kKeyAppSecret);
}

}  // namespace
}  // namespace internal::config
