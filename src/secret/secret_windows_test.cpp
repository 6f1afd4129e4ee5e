// The Credential Manager store, against the real API (wine's in the tests):
// the item is a generic credential another program can find by its target
// name, holding the secret's bytes.
#include "secret/secret.h"

#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include "base/interrupt.h"
#include "support/ctrl_c_windows.h"

namespace secret {
namespace {

// Removes the test's items before and after it.
class CredentialManagerTest : public ::testing::Test {
 protected:
  static constexpr const char* kService = "cvl-cli-test";
  void SetUp() override { Forget(); }
  void TearDown() override { Forget(); }
  void Forget() {
    for (const wchar_t* name : {L"cvl-cli-test:app_key", L"cvl-cli-test:app_secret"})
      CredDeleteW(name, CRED_TYPE_GENERIC, 0);
  }
  std::unique_ptr<Store> store_ = SystemStore({});
};

TEST_F(CredentialManagerTest, MissingItemIsNotFound) {
  auto got = store_->Get(kService, "app_key");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, kNotFound);
}

TEST_F(CredentialManagerTest, RoundTripAndReplace) {
  // Items of ours are read as written, whatever their bytes would also
  // be: "-NW[Il" is the UTF-16LE of "中字汉", and an even blob with a NUL
  // byte is UTF-16LE too where another program wrote it.
  const std::string secrets[] = {
      "plain", "中文 and émoji 🙂", std::string("nul\0inside!", 11), std::string("a\0", 2), "-NW[Il", "x"};
  for (const std::string& value : secrets) {
    ASSERT_TRUE(store_->Set(kService, "app_secret", value));
    auto got = store_->Get(kService, "app_secret");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, value);
  }
  // The other item of the service is untouched.
  EXPECT_FALSE(store_->Get(kService, "app_key"));
}

TEST_F(CredentialManagerTest, ItemAsOtherProgramsSeeIt) {
  ASSERT_TRUE(store_->Set(kService, "app_key", "Grüße"));
  PCREDENTIALW cred = nullptr;
  ASSERT_TRUE(CredReadW(L"cvl-cli-test:app_key", CRED_TYPE_GENERIC, 0, &cred));
  EXPECT_EQ(std::wstring(cred->UserName), L"app_key");
  EXPECT_EQ(cred->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  ASSERT_NE(cred->Comment, nullptr);
  EXPECT_EQ(std::wstring(cred->Comment), L"cvl-cli: UTF-8");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize),
            "Gr\xc3\xbc\xc3\x9f"
            "e");
  CredFree(cred);
}

// What cmdkey and the Control Panel store: the password in UTF-16LE, with
// or without a terminator, kept for the enterprise. It reads as the text it
// is, in UTF-8. Items without our comment kept for the local machine are
// those of earlier versions of this program (UTF-8), or of a tool that
// keeps its own there: UTF-16LE where the bytes can be nothing else.
TEST_F(CredentialManagerTest, PasswordsSavedByWindowsToolsAreUtf16) {
  auto utf16 = [](std::wstring text, bool terminated) {
    return std::string(reinterpret_cast<const char*>(text.c_str()),
                       (text.size() + (terminated ? 1 : 0)) * sizeof(wchar_t));
  };
  const struct {
    std::string blob;
    DWORD persist;
    std::string read;
  } cases[] = {
      {utf16(L"uikey", false), CRED_PERSIST_ENTERPRISE, "uikey"},
      {utf16(L"uikey", true), CRED_PERSIST_ENTERPRISE, "uikey"},
      {utf16(L"中字汉", false), CRED_PERSIST_ENTERPRISE, "中字汉"},  // its bytes are "-NW[Il"
      {utf16(L"Grüße 🙂", false), CRED_PERSIST_ENTERPRISE, "Grüße 🙂"},
      {utf16(L"uikey", false), CRED_PERSIST_LOCAL_MACHINE, "uikey"},
      {utf16(L"中文", false), CRED_PERSIST_LOCAL_MACHINE, "中文"},  // no NUL byte, but no UTF-8 either
      {"-NW[Il", CRED_PERSIST_LOCAL_MACHINE, "-NW[Il"},             // an earlier version's item
      {"Grüße", CRED_PERSIST_LOCAL_MACHINE, "Grüße"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read);
    std::wstring target = L"cvl-cli-test:app_key", user = L"app_key";
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    cred.UserName = user.data();
    cred.CredentialBlobSize = static_cast<DWORD>(c.blob.size());
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(c.blob.data()));
    cred.Persist = c.persist;
    ASSERT_TRUE(CredWriteW(&cred, 0));
    auto got = store_->Get(kService, "app_key");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.read);
  }
}

// Ctrl-C while interrupts are held stops the next write before it begins,
// as one that may or may not have gone in; undoing is never stopped.
TEST_F(CredentialManagerTest, HeldCtrlCStopsWritesButNotUndos) {
  ASSERT_TRUE(store_->Set(kService, "app_key", "old"));
  base::HoldInterrupts hold;
  ASSERT_TRUE(testsupport::SendCtrlC());
  auto written = store_->Set(kService, "app_key", "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, base::ErrorKind::kInterrupted);
  EXPECT_EQ(written.error().message, "credential manager: writing cvl-cli-test:app_key interrupted by CTRL_C_EVENT");
  EXPECT_EQ(store_->Get(kService, "app_key").value_or(""), "old");

  ASSERT_TRUE(store_->PutBack(kService, "app_key", "older"));
  EXPECT_EQ(store_->Get(kService, "app_key").value_or(""), "older");
  ASSERT_TRUE(store_->PutBack(kService, "app_key", std::nullopt));
  EXPECT_FALSE(store_->Get(kService, "app_key"));
}

TEST_F(CredentialManagerTest, RemoveAndFits) {
  ASSERT_TRUE(store_->Set(kService, "app_key", "k"));
  ASSERT_TRUE(store_->Remove(kService, "app_key"));
  EXPECT_EQ(store_->Get(kService, "app_key").error().message, kNotFound);
  EXPECT_TRUE(store_->Remove(kService, "app_key"));  // none is no error

  EXPECT_TRUE(store_->Fits(kService, "app_secret", std::string(CRED_MAX_CREDENTIAL_BLOB_SIZE, 's')));
  auto big = store_->Fits(kService, "app_secret", std::string(CRED_MAX_CREDENTIAL_BLOB_SIZE + 1, 's'));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "credential manager: the secret of cvl-cli-test:app_secret is too long");
}

}  // namespace
}  // namespace secret
