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
  Options opts_;
};

TEST_F(CredentialManagerTest, MissingItemIsNotFound) {
  auto got = Get(opts_, kService, "app_key");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, kNotFound);
}

TEST_F(CredentialManagerTest, RoundTripAndReplace) {
  const std::string secrets[] = {"plain", "中文 and émoji 🙂", std::string("nul\0inside", 10), "x"};
  for (const std::string& value : secrets) {
    ASSERT_TRUE(Set(opts_, kService, "app_secret", value));
    auto got = Get(opts_, kService, "app_secret");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, value);
  }
  // The other item of the service is untouched.
  EXPECT_FALSE(Get(opts_, kService, "app_key"));
}

TEST_F(CredentialManagerTest, ItemAsOtherProgramsSeeIt) {
  ASSERT_TRUE(Set(opts_, kService, "app_key", "Grüße"));
  PCREDENTIALW cred = nullptr;
  ASSERT_TRUE(CredReadW(L"cvl-cli-test:app_key", CRED_TYPE_GENERIC, 0, &cred));
  EXPECT_EQ(std::wstring(cred->UserName), L"app_key");
  EXPECT_EQ(cred->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize),
            "Gr\xc3\xbc\xc3\x9f" "e");
  CredFree(cred);
}

}  // namespace
}  // namespace secret
