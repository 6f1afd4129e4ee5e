// The Credential Manager store, against the real API (wine's in the tests):
// the item is a generic credential another program can find by its target
// name, holding the secret's bytes.
#include "secret/secret.h"

#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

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
  // (A blob of even length holding a NUL byte is taken for UTF-16; an odd
  // one stays bytes.)
  const std::string secrets[] = {"plain", "中文 and émoji 🙂", std::string("nul\0inside!", 11), "x"};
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
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize),
            "Gr\xc3\xbc\xc3\x9f"
            "e");
  CredFree(cred);
}

// What cmdkey and the Control Panel store: the password in UTF-16LE, with
// or without a terminator. It reads as the text it is, in UTF-8.
TEST_F(CredentialManagerTest, PasswordsSavedByWindowsToolsAreUtf16) {
  const struct {
    std::wstring stored;
    bool terminated;
    std::string read;
  } cases[] = {
      {L"uikey", false, "uikey"},
      {L"uikey", true, "uikey"},
      {L"中文", false, "中文"},  // no NUL byte, but no UTF-8 either
      {L"Grüße 🙂", false, "Grüße 🙂"},
  };
  for (const auto& c : cases) {
    std::wstring target = L"cvl-cli-test:app_key", user = L"app_key";
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    cred.UserName = user.data();
    cred.CredentialBlobSize = static_cast<DWORD>((c.stored.size() + (c.terminated ? 1 : 0)) * sizeof(wchar_t));
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<wchar_t*>(c.stored.c_str()));
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ASSERT_TRUE(CredWriteW(&cred, 0));
    auto got = store_->Get(kService, "app_key");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.read) << c.read;
  }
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
