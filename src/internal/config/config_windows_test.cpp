// Paths of the Windows file layer: UNC and extended-length profile paths,
// and a configuration file that is the user's own link; and the pair in
// the real Credential Manager when Ctrl-C comes between its two writes.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/interrupt.h"
#include "base/wide_windows.h"
#include "internal/config/config.h"
#include "internal/config/files.h"
#include "support/env.h"
#include "support/ctrl_c_windows.h"
#include "support/memory_store.h"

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
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    root_ = std::wstring(temp) + L"cvl-paths-" + std::to_wstring(GetCurrentProcessId());
    fs::remove_all(fs::path(root_));
    fs::create_directories(fs::path(root_));
  }
  void TearDown() override { fs::remove_all(fs::path(root_)); }

  // The key is to come from the file.
  base::Getenv Profile(const std::string& profile) {
    return testsupport::MapEnv({{"USERPROFILE", profile}, {"CVL_APP_SECRET", "s"}});
  }

  std::wstring root_;  // C:\...\Temp\cvl-paths-<pid>
};

TEST_F(WindowsPathsTest, AbsoluteCleanKeepsTheFormOfTheRoot) {
  const std::string root = base::Narrow(root_);
  const struct {
    std::string in, out;
  } cases[] = {
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {"C:/a//b/", "C:\\a\\b\\"},
      {"\\\\?\\" + root + "\\x", "\\\\?\\" + root + "\\x"},
      {"\\\\server\\share\\a\\..\\b", "\\\\server\\share\\b"},
  };
  for (const auto& c : cases) EXPECT_EQ(AbsoluteClean(c.in), c.out) << c.in;
}

TEST(WindowsPaths, RootsAreNoDirectoriesToMake) {
  const struct {
    const char* path;
    size_t root;
  } cases[] = {
      {"C:\\Users\\me", 3},
      {"C:", 2},
      {"\\Users\\me", 1},
      {".cvl-cli", 0},
      {"\\\\server\\share\\me\\.cvl-cli", 15},
      {"\\\\server\\share", 14},
      {"//server/share/me", 15},
      {"\\\\?\\C:\\Users\\me", 7},
      {"\\\\?\\UNC\\server\\share\\me", 21},
      {"\\\\.\\C:\\x", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(PathRootLength(c.path), c.root) << c.path;
}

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

// The file replaced keeps its attributes; a read-only one is replaced and
// stays read-only, as a file of mode 0444 does on Linux (it once lost the
// attribute).
TEST_F(WindowsPathsTest, ReplacedFileKeepsItsAttributes) {
  for (DWORD attributes : {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_READONLY},
                           DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY}}) {
    SCOPED_TRACE(attributes);
    const std::wstring file = root_ + L"\\config.yaml";
    (void)SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    std::ofstream(fs::path(file), std::ios::binary) << "app_key: old\n";
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), attributes));
    auto written = WriteConfigFile(base::Narrow(file), "app_key: new\n");
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(Slurp(file), "app_key: new\n");
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY;
    EXPECT_EQ(GetFileAttributesW(file.c_str()) & kept, attributes);
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(root_)), fs::directory_iterator()), 1);
    (void)SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// The user's own link stays a link: the file at its end gets the new text.
// (Wine makes no link here, though it follows those made on its host: the
// end-to-end suite covers that.)
TEST_F(WindowsPathsTest, WritesThroughTheUsersLink) {
  const std::wstring dotfiles = root_ + L"\\dotfiles", dir = root_ + L"\\.cvl-cli";
  fs::create_directories(fs::path(dotfiles));
  fs::create_directories(fs::path(dir));
  const std::wstring real = dotfiles + L"\\cvl.yaml", link = dir + L"\\config.yaml";
  std::ofstream(fs::path(real), std::ios::binary) << "app_key: old\n";
  if (!CreateSymbolicLinkW(link.c_str(), real.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "no symbolic links made here";
  for (const char* text : {"app_key: new\n", "app_key: newer\n"}) {
    auto written = WriteConfigFile(base::Narrow(link), text);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(Slurp(real), text);  // so the link is still there
  }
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
