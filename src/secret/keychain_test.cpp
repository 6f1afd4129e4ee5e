// The Keychain store's rules, on a fake of the Keychain (tests/support/
// fake_keychain.h): they run on every platform, as the store's source is
// the same on macOS.
#include "secret/keychain.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/fake_keychain.h"

namespace {

using secret::keychain::OSStatus;

constexpr char kService[] = "cvl-cli";
constexpr char kRefused[] = "failed to unlock correct collection 'login'";

class KeychainStore : public ::testing::Test {
 protected:
  void SetUp() override { secret::keychain::ForgetRefusal(); }
  void TearDown() override {
    store.reset();
    secret::keychain::ForgetRefusal();
    // Everything the store made or was given is released.
    EXPECT_EQ(keychain.live_objects(), 0);
  }
  // The store's call on app_key that reaches the Keychain's call `call`
  // ("copy": Get, "delete": Remove, "add" or "update": Set), its outcome.
  base::Result<> Attempt(const std::string& call) {
    if (call == "copy") {
      auto got = store->Get(kService, "app_key");
      return got ? base::Result<>() : std::unexpected(got.error());
    }
    if (call == "delete") return store->Remove(kService, "app_key");
    return store->Set(kService, "app_key", "NEW");
  }

  testsupport::FakeKeychain keychain;
  std::unique_ptr<secret::Store> store = secret::keychain::NewStore(keychain.api());
};

TEST_F(KeychainStore, WritesReadsAndRemovesGenericPasswords) {
  ASSERT_TRUE(store->Set(kService, "app_key", "KEY"));
  // A second write replaces the data of the item there.
  ASSERT_TRUE(store->Set(kService, "app_key", "KEY2"));
  EXPECT_EQ(keychain.calls, (std::vector<std::string>{"add app_key", "add app_key", "update app_key"}));
  EXPECT_EQ(keychain.items,
            (std::map<std::pair<std::string, std::string>, std::string>{{{kService, "app_key"}, "KEY2"}}));
  EXPECT_EQ(store->Get(kService, "app_key").value_or("?"), "KEY2");

  // The bytes as they are: not UTF-8, a NUL, an empty secret.
  for (const std::string& value : {std::string("\xff\xfe k\0y", 6), std::string()}) {
    keychain.items[{kService, "app_secret"}] = value;
    EXPECT_EQ(store->Get(kService, "app_secret").value_or("?"), value);
  }

  keychain.calls.clear();
  EXPECT_TRUE(store->Remove(kService, "app_key"));
  EXPECT_TRUE(store->Remove(kService, "app_key"));  // none is no error
  EXPECT_EQ(keychain.calls, (std::vector<std::string>{"delete app_key", "delete app_key"}));
  EXPECT_FALSE(keychain.items.contains({kService, "app_key"}));

  auto missing = store->Get(kService, "app_key");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, secret::kNotFound);
  EXPECT_EQ(missing.error().kind, base::ErrorKind::kNotFound);
  EXPECT_TRUE(store->Fits(kService, "app_secret", std::string(1 << 20, 's')));
}

// The Keychain's result codes, as each call meets them: the words and kind
// of the error, and whether a write counts as refused (nothing written).
TEST_F(KeychainStore, ResultCodesBecomeTheStoresErrors) {
  struct Case {
    const char* call;
    OSStatus status;
    std::string message;
    base::ErrorKind kind;
  } cases[] = {
      {"copy", -25291, "keychain: reading cvl-cli:app_key failed: No keychain is available (OSStatus -25291)",
       base::ErrorKind::kOther},
      {"copy", -99999, "keychain: reading cvl-cli:app_key failed: OSStatus -99999", base::ErrorKind::kOther},
      {"add", -34, "keychain: writing cvl-cli:app_key failed: The disk is full (OSStatus -34)",
       base::ErrorKind::kRefused},
      {"add", -25292, "keychain: writing cvl-cli:app_key failed: This keychain cannot be modified (OSStatus -25292)",
       base::ErrorKind::kRefused},
      {"update", -61, "keychain: writing cvl-cli:app_key failed: Write permissions error (OSStatus -61)",
       base::ErrorKind::kRefused},
      {"delete", -25294,
       "keychain: removing cvl-cli:app_key failed: The specified keychain could not be found (OSStatus -25294)",
       base::ErrorKind::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    keychain.items = {{{kService, "app_key"}, "OLD"}};
    keychain.scripted[c.call] = {c.status};
    base::Result<> done = Attempt(c.call);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, c.message);
    EXPECT_EQ(done.error().kind, c.kind);
    EXPECT_EQ(keychain.items.at({kService, "app_key"}), "OLD");
    // Not a refusal of access: the next call goes to the Keychain again.
    EXPECT_TRUE(store->Get(kService, "app_key"));
  }

  keychain.data_as_text = true;
  auto odd = store->Get(kService, "app_key");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message, "keychain: reading cvl-cli:app_key failed: the item's data is not bytes");
}

// A prompt cancelled, a wrong password, or no prompt possible (no desktop
// session): the other stores' words for a refused unlock, and the store
// asks no more for the rest of the run; an undo still goes through.
TEST_F(KeychainStore, RefusedAccessEndsTheStoresRun) {
  struct Case {
    const char* call;
    OSStatus status;
  } cases[] = {
      {"copy", -128},    // errSecUserCanceled
      {"copy", -25293},  // errSecAuthFailed
      {"copy", -25308},  // errSecInteractionNotAllowed
      {"add", -128},    {"update", -25308}, {"delete", -25293},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.status));
    secret::keychain::ForgetRefusal();
    keychain.items = {{{kService, "app_key"}, "OLD"}};
    keychain.scripted[c.call] = {c.status};
    base::Result<> first = Attempt(c.call);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message, kRefused);
    EXPECT_EQ(first.error().kind, base::ErrorKind::kRefused);

    keychain.calls.clear();
    auto again = store->Get(kService, "app_secret");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, kRefused);
    EXPECT_FALSE(store->Set(kService, "app_secret", "S"));
    EXPECT_TRUE(keychain.calls.empty());

    EXPECT_TRUE(store->PutBack(kService, "app_key", std::string("BACK")));
    EXPECT_TRUE(store->PutBack(kService, "app_secret", std::nullopt));
    EXPECT_EQ(keychain.items.at({kService, "app_key"}), "BACK");
  }
  // Shutdown's part: the next run asks again.
  secret::keychain::ForgetRefusal();
  EXPECT_EQ(store->Get(kService, "app_key").value_or("?"), "BACK");
}

// The table is bound from the list of symbols alone, each from the
// framework the list names; a symbol the system lacks is named.
TEST(KeychainBinding, BindsEverySymbolOfTheListAndNoOther) {
  std::map<std::string, secret::keychain::Framework> asked;
  std::vector<std::unique_ptr<const void*>> constants;
  auto resolve = [&](secret::keychain::Framework framework, const char* name) -> void* {
    EXPECT_TRUE(asked.emplace(name, framework).second) << name << " bound twice";
    // A constant's variable holds an object; a function is any address.
    constants.push_back(std::make_unique<const void*>(&constants));
    return constants.back().get();
  };
  auto api = secret::keychain::Bind(resolve);
  ASSERT_TRUE(api) << api.error().message;
  std::map<std::string, secret::keychain::Framework> listed;
  for (const auto& symbol : secret::keychain::Symbols()) listed.emplace(symbol.name, symbol.framework);
  EXPECT_EQ(asked, listed);
  EXPECT_EQ(listed.size(), secret::keychain::Symbols().size());
  for (const auto& [name, framework] : listed) {
    SCOPED_TRACE(name);
    const bool security = name.starts_with("Sec") || name.starts_with("kSec");
    EXPECT_EQ(framework,
              security ? secret::keychain::Framework::kSecurity : secret::keychain::Framework::kCoreFoundation);
  }
  // Every member of the table is filled.
  const auto* words = reinterpret_cast<const void* const*>(&*api);
  for (size_t i = 0; i < sizeof(secret::keychain::Api) / sizeof(void*); ++i) EXPECT_NE(words[i], nullptr) << i;

  auto missing = secret::keychain::Bind([](secret::keychain::Framework, const char* name) -> void* {
    static const void* object = &object;
    return std::string_view(name) == "SecItemUpdate" ? nullptr : &object;
  });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "keychain: the system has no SecItemUpdate in /System/Library/Frameworks/Security.framework/Security");
}

}  // namespace
