// SaveAuth against the scripted Secret Service on a private bus: a write
// that goes unanswered, or an interrupt while it waits, leaves the stored
// pair as it was (or says plainly that it could not).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/interrupt.h"
#include "internal/config/config.h"
#include "secret/secret.h"
#include "support/env.h"
#include "support/keyring.h"
#include "support/process.h"

namespace internal::config {
namespace {

using namespace std::chrono_literals;

constexpr char kOldPair[] = R"("items": {
    "/org/freedesktop/secrets/collection/login/1": {"attributes": {"service": "cvl-cli", "username": "app_key"},
                                                     "secret": "OLDKEY"},
    "/org/freedesktop/secrets/collection/login/2": {"attributes": {"service": "cvl-cli", "username": "app_secret"},
                                                     "secret": "OLDSEC"}})";
constexpr char kOldItems[] = R"({"cvl-cli/app_key": "OLDKEY", "cvl-cli/app_secret": "OLDSEC"})";
constexpr char kNoReply[] = "dbus: no reply to org.freedesktop.Secret.Collection.CreateItem within 300 ms";
constexpr char kBroken[] = "；密钥库中的 appkey 和 appsecret 已不再匹配（恢复原值失败: ";
constexpr char kAgain[] = "），请重新运行 `cvl-cli configure`";

struct Saved {
  base::Result<> result;
  std::string items;  // the service's items afterwards
};

// SaveAuth of NEWKEY/NEWSEC through the system store on a fake service
// answering from `script`; `during` runs beside it.
Saved SaveOnFake(const std::string& script, const std::function<void()>& during = nullptr) {
  auto service = testsupport::FakeSecretService::Start("{" + script + "}");
  if (!service) return {std::unexpected(service.error()), ""};
  testsupport::TempDir home;
  secret::Options opts;
  opts.getenv = testsupport::MapEnv({{"DBUS_SESSION_BUS_ADDRESS", (*service)->address()}});
  opts.runtime_root = (*service)->runtime_dir();
  opts.call_timeout = 300ms;
  opts.undo_timeout = 2s;
  auto store = secret::SystemStore(opts);
  std::thread beside;
  if (during) beside = std::thread(during);
  auto result = SaveAuth(testsupport::MapEnv({{"HOME", home.path()}}), *store, "NEWKEY", "NEWSEC");
  if (beside.joinable()) beside.join();
  secret::Shutdown();
  return {std::move(result), (*service)->Items()};
}

// A table of saves: the fake's script, the error ("" for none) and the
// items afterwards.
struct SaveCase {
  const char* name;
  std::string script;
  std::string error;
  std::string items;
};

void CheckSaves(const std::vector<SaveCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = SaveOnFake(c.script);
    EXPECT_EQ(saved.result ? "" : saved.result.error().message, c.error);
    EXPECT_EQ(saved.items, c.items);
  }
}

TEST(SaveAuthOnTheSecretService, AWriteLeftUnansweredIsUndone) {
  CheckSaves({
      // The store counted as unreachable once the call timed out, so the
      // key was never put back: NEWKEY beside OLDSEC.
      {"the secret's write", std::string(R"("unanswered": ["CreateItem:app_secret"], )") + kOldPair, kNoReply,
       kOldItems},
      {"the key's write", std::string(R"("unanswered": ["CreateItem:app_key"], )") + kOldPair, kNoReply, kOldItems},
      {"none before: the new key is taken out", R"("unanswered": ["CreateItem:app_secret"])", kNoReply, "{}"},
      {"the key can't be taken out again",
       R"("unanswered": ["CreateItem:app_secret"],
          "errors": {"Delete": ["org.freedesktop.DBus.Error.AccessDenied", "not allowed"]})",
       std::string(kNoReply) + kBroken + "not allowed" + kAgain, R"({"cvl-cli/app_key": "NEWKEY"})"},
  });
}

// Only a plain refusal leaves a write out: an answer lost when the service
// goes, or one that can't be read, may follow a write that went in, so the
// pair is put back (or the error says it could not be); a prompt the user
// dismissed is a refusal, never a success.
TEST(SaveAuthOnTheSecretService, AWriteOfUnknownOutcomeIsUndone) {
  constexpr char kGone[] = "Message recipient disconnected from message bus without replying";
  constexpr char kNameGone[] = "The name org.freedesktop.secrets was not provided by any .service files";
  constexpr char kDismissed[] = "failed to create item in collection '/org/freedesktop/secrets/collection/login'";
  CheckSaves({
      {"the key written, then the service gone", std::string(R"("die_after": "CreateItem:app_key", )") + kOldPair,
       std::string(kGone) + kBroken + kNameGone + kAgain,
       R"({"cvl-cli/app_key": "NEWKEY", "cvl-cli/app_secret": "OLDSEC"})"},
      {"the secret written, its answer unreadable", std::string(R"("garbled": "CreateItem:app_secret", )") + kOldPair,
       "dbus: unexpected reply to CreateItem: no such device or address", kOldItems},
      {"the secret's prompt dismissed",
       std::string(R"("create_prompts": {"app_secret": {"dismissed": true}}, )") + kOldPair, kDismissed, kOldItems},
      {"the key's prompt dismissed", std::string(R"("create_prompts": {"app_key": {"dismissed": true}}, )") + kOldPair,
       kDismissed, kOldItems},
      {"the secret's prompt answered", std::string(R"("create_prompts": {"app_secret": {}}, )") + kOldPair, "",
       R"({"cvl-cli/app_key": "NEWKEY", "cvl-cli/app_secret": "NEWSEC"})"},
  });
}

// Ctrl-C (SIGTERM, SIGHUP) while the secret's write waits: the wait ends at
// once, the old pair is put back, and the interrupt is kept for the end of
// the run.
TEST(SaveAuthOnTheSecretService, AnInterruptEndsTheWaitAndTheWriteIsUndone) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    const auto start = std::chrono::steady_clock::now();
    // With a call limit of 20 s, only the interrupt ends the wait soon.
    auto service = testsupport::FakeSecretService::Start(std::string(R"({"unanswered": ["CreateItem:app_secret"], )") +
                                                         kOldPair + "}");
    ASSERT_TRUE(service) << service.error().message;
    testsupport::TempDir home;
    secret::Options opts;
    opts.getenv = testsupport::MapEnv({{"DBUS_SESSION_BUS_ADDRESS", (*service)->address()}});
    opts.runtime_root = (*service)->runtime_dir();
    opts.call_timeout = 20s;
    auto store = secret::SystemStore(opts);
    std::thread interrupter([&] {
      testsupport::WaitUntil(
          [&] {
            return (*service)->Calls().size() >= 1 && (*service)->Calls().back().starts_with("CreateItem") &&
                   (*service)->Calls().back().find("app_secret") != std::string::npos;
          },
          10s);
      ::kill(::getpid(), sig);
    });
    auto saved = SaveAuth(testsupport::MapEnv({{"HOME", home.path()}}), *store, "NEWKEY", "NEWSEC");
    interrupter.join();
    secret::Shutdown();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, std::string("dbus: org.freedesktop.Secret.Collection.CreateItem interrupted by ") +
                                         base::InterruptName(sig));
    EXPECT_EQ(saved.error().kind, base::ErrorKind::kInterrupted);
    EXPECT_EQ((*service)->Items(), kOldItems);
    EXPECT_TRUE(base::InterruptHeld());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  }
}

}  // namespace
}  // namespace internal::config
