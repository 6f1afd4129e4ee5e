// Tests of the secret store client against the real gnome-keyring-daemon and
// against tests/support/fake_secret_service.py, each on a private bus that
// the tests start in a temporary directory and end again.

#include "secret/secret.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/interrupt.h"
#include "support/env.h"
#include "support/keyring.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testsupport::FakeSecretService;
using testsupport::Keyring;
using testsupport::MarkedProcesses;
using testsupport::Process;
using testsupport::SessionEnv;
using testsupport::TempDir;
using testsupport::WaitUntil;
using testsupport::WriteFile;

// The store's own constants for these paths sit in an unnamed namespace and can't be shared, so a
// change to them there must be repeated here.
constexpr char kLogin[] = "/org/freedesktop/secrets/collection/login";
constexpr char kAlias[] = "/org/freedesktop/secrets/aliases/default";
constexpr char kNoAddress[] = "dbus: couldn't determine address of session bus";

// Options that find the bus only through the injected variable and never
// look at the machine's runtime directory or PATH.
secret::Options OptionsFor(const std::string& address, const std::string& runtime_root) {
  secret::Options o;
  // The map holds this one variable, so PATH counts as unset and no dbus-launch can be looked up.
  o.getenv = testsupport::MapEnv({{"DBUS_SESSION_BUS_ADDRESS", address}});
  o.runtime_root = runtime_root;
  // Generous limits for peers that do answer; tests that mean to run into a limit lower it, mostly
  // to 300 ms.
  o.call_timeout = 20s;
  o.prompt_timeout = 20s;
  return o;
}

// The same for a service started by the tests.
template <class Service>
secret::Options OptionsFor(const Service& service) {
  // Works for any type with address() and runtime_dir(), here Keyring and FakeSecretService.
  return OptionsFor(service.address(), service.runtime_dir());
}

// --- the real keyring --------------------------------------------------------

class KeyringTest : public ::testing::Test {
 protected:
  // One keyring serves the whole suite, so its tests keep apart by the service and user names they
  // store under. A failed start leaves keyring_ null and the reason in why_, which SetUp then
  // reports.
  static void SetUpTestSuite() {
    auto started = Keyring::Start();
    if (started) keyring_ = started->release();
    else why_ = started.error().message;
  }
  static void TearDownTestSuite() {
    // The store's connection belongs to the process, not to a test: it is closed while the
    // keyring's bus still runs, and the suites that follow don't inherit it.
    secret::Shutdown();
    delete keyring_;
    keyring_ = nullptr;
  }
  // A fatal failure in SetUp keeps the test body from running, so the tests may dereference
  // keyring_ without a check.
  void SetUp() override { ASSERT_NE(keyring_, nullptr) << why_; }

  // Static because GoogleTest makes a new fixture object for each test. The suite owns the pointer
  // from release() until TearDownTestSuite deletes it.
  static Keyring* keyring_;
  static std::string why_;
};
Keyring* KeyringTest::keyring_ = nullptr;
std::string KeyringTest::why_;

// The user name of a case doubles as its label, so each text is stored as an item of its own. The
// empty text matters: it must come back as an empty secret, not as kNotFound.
TEST_F(KeyringTest, SetThenGetReturnsTheSameBytes) {
  const struct {
    const char* user;
    // The long case is 4096 times x and then "end", 4099 bytes; a value cut at 4096 would lose its
    // tail and compare unequal.
    std::string text;
  } cases[] = {
      {"ascii", "s3cr3t-AppKey_0123"},
      {"non-ascii", "ключ 密钥 🔑 ü"},
      {"empty", ""},
      {"one space", " "},
      {"line breaks", "line one\nline two\n"},
      {"quotes", "a='b'; c=\"d\" %s \\n"},
      {"long", std::string(4096, 'x') + "end"},
  };
  const auto opts = OptionsFor(*keyring_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    // Set and Get go through separate Store objects, so nothing kept in a Store can stand in for
    // what the keyring returns.
    auto set = secret::SystemStore(opts)->Set("cvl-cli-roundtrip", c.user, c.text);
    ASSERT_TRUE(set) << set.error().message;
    auto got = secret::SystemStore(opts)->Get("cvl-cli-roundtrip", c.user);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.text);
  }
}

// Replacing rests on CreateItem's replace flag together with equal attributes. Get alone wouldn't
// reveal a duplicate, as it reads just the first item found, so the items are counted as well.
TEST_F(KeyringTest, SetReplacesTheItem) {
  const auto opts = OptionsFor(*keyring_);
  ASSERT_TRUE(secret::SystemStore(opts)->Set("cvl-cli-replace", "app_key", "first"));
  ASSERT_TRUE(secret::SystemStore(opts)->Set("cvl-cli-replace", "app_key", "second"));
  auto got = secret::SystemStore(opts)->Get("cvl-cli-replace", "app_key");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "second");

  // Without --all, secret-tool would stop at one match and hide a second item.
  auto search = keyring_->SecretTool({"search", "--all", "service", "cvl-cli-replace", "username", "app_key"});
  ASSERT_EQ(search.status, 0) << search.out;
  // secret-tool heads each item with its path in square brackets, so the opening brackets count
  // the items: a leftover "first" would make it 2.
  EXPECT_EQ(std::count(search.out.begin(), search.out.end(), '['), 1) << search.out;
}

// The unlock and the search both succeed here; it is the empty list of found items that Get turns
// into kNotFound.
TEST_F(KeyringTest, MissingItemIsNotFound) {
  auto got = secret::SystemStore(OptionsFor(*keyring_))->Get("cvl-cli", "nobody-stored-this");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, secret::kNotFound);
}

// Checks both directions: secret-tool reads what Set wrote, then Get reads what secret-tool wrote.
// Both sides must agree on the attribute names service and username, and on the secret being plain
// UTF-8.
TEST_F(KeyringTest, InteroperatesWithSecretTool) {
  const auto opts = OptionsFor(*keyring_);
  ASSERT_TRUE(secret::SystemStore(opts)->Set("cvl-cli", "app_key", "key-é-1"));
  auto lookup = keyring_->SecretTool({"lookup", "service", "cvl-cli", "username", "app_key"});
  ASSERT_EQ(lookup.status, 0);
  EXPECT_EQ(lookup.out, "key-é-1");

  auto search = keyring_->SecretTool({"search", "service", "cvl-cli", "username", "app_key"});
  EXPECT_NE(search.out.find("label = Password for 'app_key' on 'cvl-cli'"), std::string::npos) << search.out;

  // The last argument is the secret, which secret-tool store reads from its standard input. The
  // label differs from the one Set writes, which must not matter, since items are searched by
  // attributes.
  auto store = keyring_->SecretTool({"store", "--label=x", "service", "cvl-cli", "username", "app_secret"}, "sec-ü-2");
  ASSERT_EQ(store.status, 0) << store.out;
  auto got = secret::SystemStore(opts)->Get("cvl-cli", "app_secret");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "sec-ü-2");
}

// --- the scripted peer -------------------------------------------------------

std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// The space after the member keeps a prefix from matching: "Get " doesn't pick up calls to
// GetSecret.
std::vector<std::string> CallsTo(const std::vector<std::string>& calls, const std::string& member) {
  std::vector<std::string> out;
  for (const auto& c : calls)
    if (c.starts_with(member + " ")) out.push_back(c);
  return out;
}

// The object path of a logged call.
std::string PathOf(const std::string& call) {
  // A logged call reads member, path, arguments. For "Close /s/1 []" the first space is at 5, so a
  // is 6, the next space is at 10, and the 4 characters between are "/s/1". With no second space
  // the rest of the line is returned.
  size_t a = call.find(' ') + 1;
  return call.substr(a, call.find(' ', a) - a);
}

// Attributes that match what the tests ask for, service cvl-cli and user app_key. The text has no
// outer braces, so a case can put further settings and a comma in front of it.
constexpr char kItemOnFake[] = R"("items": {"/org/freedesktop/secrets/collection/login/7":
    {"attributes": {"service": "cvl-cli", "username": "app_key"}, "secret": "from-the-fake"}})";

// Adds the outer braces that make a case's settings a JSON object.
std::string Script(const std::string& body) { return "{" + body + "}"; }

// The scripted peer on a private bus, answering from `script`, and options
// that reach it alone. When it goes, the store forgets its connection and
// any verdict that the store is unreachable, so that the next peer starts
// afresh.
class ScriptedPeer {
 public:
  // A constructor can't return the failure, so it is kept in why_. Tests must check up() first:
  // operator-> gives null and Options() dereferences null when the start failed.
  explicit ScriptedPeer(const std::string& script) {
    auto started = FakeSecretService::Start(script);
    if (started) service_ = std::move(*started);
    else why_ = started.error().message;
  }
  // The destructor body runs before service_ is destroyed, so the connection is closed while the
  // peer is still there.
  ~ScriptedPeer() { secret::Shutdown(); }

  bool up() const { return service_ != nullptr; }
  const std::string& why() const { return why_; }  // why it isn't up
  FakeSecretService* operator->() const { return service_.get(); }
  secret::Options Options() const { return OptionsFor(*service_); }

 private:
  std::unique_ptr<FakeSecretService> service_;
  std::string why_;
};

// Runs one Get per script and compares the result or the exact error, then looks at the calls the
// peer logged. The cases follow GetLocked's path: choosing the collection, unlocking it with or
// without a prompt, searching, and reading the secret within a session.
TEST(SecretPeer, FollowsTheServiceThroughUnlockPromptsAndErrors) {
  // Opens the "unlock" setting for the login collection; each case supplies the answer and the
  // closing brace.
  const std::string locked_login = std::string(R"("unlock": {"/org/freedesktop/secrets/collection/login": )");
  const struct {
    const char* name;
    std::string script;
    std::string error;  // empty: Get yields "from-the-fake"
    // Further checks on the logged calls; nullptr gives an empty function, which the loop skips.
    std::function<void(const std::vector<std::string>&)> check;
    // Lowered to 300 ms for the prompt that is never answered, which would otherwise hold the test
    // for the full 20 s.
    milliseconds prompt_limit = 20s;
  } cases[] = {
      {"dismissed unlock prompt",
       locked_login + R"({"unlocked": [], "prompt": {"dismissed": true, "result": []}}}, )" + kItemOnFake,
       "failed to unlock correct collection '/org/freedesktop/secrets/collection/login'",
       [](const auto& calls) { EXPECT_EQ(CallsTo(calls, "Prompt").size(), 1u); }},
      {"prompt never answered", locked_login + R"({"unlocked": [], "prompt": {"emit": "never"}}}, )" + kItemOnFake,
       "failed to unlock correct collection '/org/freedesktop/secrets/collection/login'", nullptr, 300ms},
      {"prompt completes after its reply",
       locked_login + R"({"unlocked": [], "prompt": {"result": ["/org/freedesktop/secrets/collection/login"]}}}, )" +
           kItemOnFake,
       "", nullptr},
      {"prompt completes before its reply",
       locked_login +
           R"({"unlocked": [], "prompt": {"emit": "before", "result": ["/org/freedesktop/secrets/collection/login"]}}}, )" +
           kItemOnFake,
       "", nullptr},
      {"the result counts even when flagged dismissed",
       locked_login +
           R"({"unlocked": [], "prompt": {"dismissed": true, "result": ["/org/freedesktop/secrets/collection/login"]}}}, )" +
           kItemOnFake,
       "", nullptr},
      {"another collection unlocked",
       locked_login + R"({"unlocked": ["/org/freedesktop/secrets/collection/other"]}}, )" + kItemOnFake,
       "failed to unlock correct collection '/org/freedesktop/secrets/collection/login'", nullptr},
      {"two collections unlocked",
       locked_login +
           R"({"unlocked": ["/org/freedesktop/secrets/collection/login", "/org/freedesktop/secrets/collection/login"]}}, )" +
           kItemOnFake,
       "failed to unlock correct collection '/org/freedesktop/secrets/collection/login'", nullptr},
      {"unreadable Collections: the default alias, unlocked as any one collection",
       std::string(R"("collections": null,
           "unlock": {"/org/freedesktop/secrets/aliases/default": {"unlocked": ["/org/freedesktop/secrets/collection/x"]}}, )") +
           kItemOnFake,
       "",
       [](const auto& calls) {
         // The first Unlock is the collection's; a later one is for the item. The doubled brackets
         // are the argument list around the array of paths. The reply names collection x, not the
         // alias, and is accepted because an alias may unlock as whichever single collection it
         // stands for.
         auto unlocks = CallsTo(calls, "Unlock");
         ASSERT_FALSE(unlocks.empty());
         EXPECT_NE(unlocks[0].find(std::string("[[\"") + kAlias + "\"]]"), std::string::npos) << unlocks[0];
         auto searches = CallsTo(calls, "SearchItems");
         ASSERT_EQ(searches.size(), 1u);
         EXPECT_EQ(PathOf(searches[0]), kAlias);
       }},
      {"Collections without login: the default alias",
       std::string(R"("collections": ["/org/freedesktop/secrets/collection/session"], )") + kItemOnFake, "",
       [](const auto& calls) {
         auto searches = CallsTo(calls, "SearchItems");
         ASSERT_EQ(searches.size(), 1u);
         EXPECT_EQ(PathOf(searches[0]), kAlias);
         // AppendAttributes writes username before service, and the log is compared as text, so a
         // change of that order would show up here.
         EXPECT_NE(searches[0].find(R"({"username": "app_key", "service": "cvl-cli"})"), std::string::npos)
             << searches[0];
       }},
      {"error reply with a text",
       std::string(
           R"("errors": {"SearchItems": ["org.freedesktop.Secret.Error.IsLocked", "the keyring is on fire"]}, )") +
           kItemOnFake,
       "the keyring is on fire", nullptr},
      {"error reply without a text",
       std::string(R"("errors": {"SearchItems": ["org.example.Error.NoText", null]}, )") + kItemOnFake,
       "org.example.Error.NoText", nullptr},
      {"no such item", R"("items": {})", secret::kNotFound, nullptr},
      {"failing GetSecret still closes its session",
       std::string(R"("errors": {"GetSecret": ["org.example.Error.Broken", "cannot read"]}, )") + kItemOnFake,
       "cannot read",
       [](const auto& calls) {
         // Close is sent to the session's path and GetSecret takes that path as an argument.
         // Finding the one in the other shows that the session closed is the one the secret was
         // asked through.
         auto closed = CallsTo(calls, "Close");
         ASSERT_EQ(closed.size(), 1u) << Join(calls);
         auto got = CallsTo(calls, "GetSecret");
         ASSERT_EQ(got.size(), 1u);
         EXPECT_NE(got[0].find("\"" + PathOf(closed[0]) + "\""), std::string::npos) << Join(calls);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh peer for each case; its destructor also clears the give-up that a dismissed or
    // unanswered prompt leaves behind for the process.
    ScriptedPeer peer(Script(c.script));
    ASSERT_TRUE(peer.up()) << peer.why();
    auto opts = peer.Options();
    opts.prompt_timeout = c.prompt_limit;
    auto got = secret::SystemStore(opts)->Get("cvl-cli", "app_key");
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message << "\n" << Join(peer->Calls());
      EXPECT_EQ(*got, "from-the-fake");
    } else {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().message, c.error);
    }
    auto calls = peer->Calls();
    // Holds for failures too: 0 and 0 where Get fails before it opens a session, as when the
    // collection stays locked, and 1 and 1 after that. Close is waited for here, so it is already
    // logged when Get returns.
    EXPECT_EQ(CallsTo(calls, "OpenSession").size(), CallsTo(calls, "Close").size()) << Join(calls);
    if (c.check) c.check(calls);
  }
}

// Unlike Get, Set opens its session before it unlocks the collection, so even the case that stays
// locked must show one Close. An empty prompt result is enough after CreateItem, where the store
// looks at whether the prompt completed and wasn't dismissed.
TEST(SecretPeer, SetSendsTheItemAndClosesItsSession) {
  const struct {
    const char* name;
    std::string script;
    std::string error;
  } cases[] = {
      {"prompt after CreateItem", R"("create_prompt": {"result": []})", ""},
      {"no prompt", R"("collections": ["/org/freedesktop/secrets/collection/login"])", ""},
      {"collection stays locked",
       R"("unlock": {"/org/freedesktop/secrets/collection/login": {"unlocked": [], "prompt": {"dismissed": true}}})",
       "failed to unlock correct collection '/org/freedesktop/secrets/collection/login'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(Script(c.script));
    ASSERT_TRUE(peer.up()) << peer.why();
    auto set = secret::SystemStore(peer.Options())->Set("cvl-cli", "app_key", "t0p-sécret");
    auto calls = peer->Calls();
    auto closed = CallsTo(calls, "Close");
    ASSERT_EQ(closed.size(), 1u) << Join(calls);
    if (!c.error.empty()) {
      ASSERT_FALSE(set);
      EXPECT_EQ(set.error().message, c.error);
      // The refusal has to come before anything is written.
      EXPECT_TRUE(CallsTo(calls, "CreateItem").empty());
      continue;
    }
    ASSERT_TRUE(set) << set.error().message << "\n" << Join(calls);
    auto created = CallsTo(calls, "CreateItem");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(PathOf(created[0]), kLogin);
    // The label, the attributes, and then the secret's structure: session path, empty parameters,
    // value and content type. The "true" after it is the replace flag, and the last bracket ends
    // the arguments, so nothing may follow.
    for (const std::string& part : {
             std::string(R"("org.freedesktop.Secret.Item.Label": "Password for 'app_key' on 'cvl-cli'")"),
             std::string(R"("org.freedesktop.Secret.Item.Attributes": {"username": "app_key", "service": "cvl-cli"})"),
             "[\"" + PathOf(closed[0]) + R"(", "", "t0p-sécret", "text/plain; charset=utf8"], true])",
         })
      EXPECT_NE(created[0].find(part), std::string::npos) << part << "\n" << created[0];
    // Converting to std::string makes this compare the text; two character pointers would be
    // compared by address.
    EXPECT_EQ(CallsTo(calls, "Prompt").size(), c.name == std::string("prompt after CreateItem") ? 1u : 0u);
  }
}

// Get and Set each fail on their own first call, which is why the two messages name different
// methods.
TEST(SecretPeer, SilentPeerFailsWithinTheCallLimit) {
  ScriptedPeer peer(R"({"silent": true})");
  ASSERT_TRUE(peer.up()) << peer.why();
  auto opts = peer.Options();
  opts.call_timeout = 300ms;
  auto got = secret::SystemStore(opts)->Get("cvl-cli", "app_key");
  ASSERT_FALSE(got);
  // ChooseCollection swallows its failed call and falls back to the default alias. The error still
  // names that call because the store then counts as unreachable, and the Unlock that follows
  // fails at once with the remembered error.
  EXPECT_EQ(got.error().message, "dbus: no reply to org.freedesktop.DBus.Properties.Get within 300 ms");
  secret::Shutdown();  // asks the store again
  auto set = secret::SystemStore(opts)->Set("cvl-cli", "app_key", "x");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message, "dbus: no reply to org.freedesktop.Secret.Service.OpenSession within 300 ms");
}

// The members of the logged calls, in order, without the prompts taken away
// (Dismiss is sent without waiting, so it may be logged late).
std::vector<std::string> Members(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls)
    if (!c.starts_with("Dismiss ")) out.push_back(c.substr(0, c.find(' ')));
  return out;
}

// A store that made the process wait out a limit, or kept a collection
// locked after a prompt, is not asked again: every later request fails at
// once with the same error, so a run waits at most one limit.
TEST(SecretPeer, GivesUpOnAStoreThatMadeItWait) {
  const std::string locked_login = std::string(R"("unlock": {"/org/freedesktop/secrets/collection/login": )");
  const std::string not_unlocked = "failed to unlock correct collection '/org/freedesktop/secrets/collection/login'";
  const struct {
    const char* name;
    std::string script;
    std::string error;
    // Compared as a whole and in order, so one more call from the second or third request would
    // fail the case. AddMatch and RemoveMatch are missing because they go to the bus driver, not
    // to the peer.
    std::vector<std::string> members;  // what the peer received in all
  } cases[] = {
      {"no reply",
       R"("unanswered": true)",
       "dbus: no reply to org.freedesktop.DBus.Properties.Get within 300 ms",
       {"Get"}},
      {"prompt dismissed",
       locked_login + R"({"unlocked": [], "prompt": {"dismissed": true, "result": []}}})",
       not_unlocked,
       {"Get", "Unlock", "Prompt"}},
      {"prompt not answered",
       locked_login + R"({"unlocked": [], "prompt": {"emit": "never"}}})",
       not_unlocked,
       {"Get", "Unlock", "Prompt"}},
      {"no reply once the session is open",
       std::string(R"("unanswered": ["GetSecret", "Close"], )") + kItemOnFake,
       "dbus: no reply to org.freedesktop.Secret.Item.GetSecret within 300 ms",
       {"Get", "Unlock", "SearchItems", "OpenSession", "Unlock", "GetSecret", "Close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(Script(c.script));
    ASSERT_TRUE(peer.up()) << peer.why();
    auto opts = peer.Options();
    // Both limits are short, as the cases run into one or the other.
    opts.call_timeout = 300ms;
    opts.prompt_timeout = 300ms;
    // What LoadAuth and SaveAuth ask, one after the other.
    auto key = secret::SystemStore(opts)->Get("cvl-cli", "app_key");
    // Each request uses a new Store, which shows that the verdict is kept for the process and not
    // in the object.
    auto sec = secret::SystemStore(opts)->Get("cvl-cli", "app_secret");
    auto set = secret::SystemStore(opts)->Set("cvl-cli", "app_key", "k");
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message, c.error);
    ASSERT_FALSE(sec);
    EXPECT_EQ(sec.error().message, c.error);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message, c.error);
    // The session's Close is still sent.
    WaitUntil([&] { return Members(peer->Calls()).size() >= c.members.size(); }, 5s);
    // In the last case GetSecret has gone unanswered, so Session sends its Close without waiting
    // for a reply. It may reach the log after Get has returned, hence the wait of up to 5 s before
    // this comparison.
    EXPECT_EQ(Members(peer->Calls()), c.members) << Join(peer->Calls());
  }
}

// --- finding the bus ---------------------------------------------------------

// A bus that can't be reached is worded as the operating system words the
// failure, whichever D-Bus library stands between.
TEST(SecretAddress, UnreachableBusInTheSystemsWords) {
  TempDir dir;
  // Connecting to a regular file gives another error than connecting to a missing path, so both
  // are tried.
  WriteFile(dir / "file", "not a socket\n");
  fs::create_directories(dir / "run");
  struct Case {
    const char* name;
    std::string address;
    // An address of a kind that isn't accepted decides the reason for the whole list: the missing
    // socket alone gives "no such file or directory", but followed by autolaunch: or tcp: it gives
    // "invalid argument".
    const char* reason;
  } cases[] = {
      {"no socket there", "unix:path=" + (dir / "missing"), "no such file or directory"},
      {"a file, not a socket", "unix:path=" + (dir / "file"), "connection refused"},
      {"no address at all", "nonsense", "invalid argument"},
      {"a bus to start, not to reach", "unix:path=" + (dir / "missing") + ";autolaunch:", "invalid argument"},
      // A TCP connect and name lookup can't be bounded in time: refused.
      {"tcp", "tcp:host=127.0.0.1,port=9", "invalid argument"},
      {"nonce-tcp", "nonce-tcp:host=127.0.0.1,port=9,noncefile=" + (dir / "file"), "invalid argument"},
      {"tcp after a missing socket", "unix:path=" + (dir / "missing") + ";tcp:host=127.0.0.1,port=70000",
       "invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = secret::SystemStore(OptionsFor(c.address, dir / "run"))->Get("cvl-cli", "app_key");
    ASSERT_FALSE(got);
    // The address is quoted as it was given, the whole list included.
    EXPECT_EQ(got.error().message, "dbus: couldn't connect to the session bus at '" + c.address + "': " + c.reason);
    secret::Shutdown();
  }
}

// A listening socket whose backlog is full: connect(2) blocks there until
// the listener accepts, which it never does.
class FullListener {
 public:
  explicit FullListener(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; addr was zeroed, so the path stays
    // null-terminated. A longer path would be cut, so the directory's name has to be short.
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ok_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(listener_, 0) == 0;
    // Fills the backlog of one (a non-blocking connect says when it is full).
    for (int i = 0; ok_ && i < 8; ++i) {
      // Non-blocking, because the connect that finds the backlog full would otherwise hang the
      // test itself.
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      // Stored before the connect, so the destructor also closes the socket whose connect failed.
      fillers_.push_back(fd);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // EAGAIN is how Linux reports a full backlog on a non-blocking Unix socket. Another error,
        // or 8 connects that all succeed, leaves full_ false, and the test stops at its first
        // assertion.
        full_ = errno == EAGAIN;
        break;
      }
    }
  }
  ~FullListener() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  bool full() const { return ok_ && full_; }

 private:
  int listener_ = -1;
  std::vector<int> fillers_;
  bool ok_ = false, full_ = false;
};

// Connecting is bounded as every call is: a bus whose socket never takes
// the connection is given up at the call's limit, or at an interrupt, and
// stays given up for the run (it used to block in connect(2) for good,
// through Ctrl-C).
TEST(SecretAddress, ConnectingEndsAtTheLimitOrAnInterrupt) {
  TempDir dir;
  fs::create_directories(dir / "run");
  FullListener listener(dir / "bus");
  ASSERT_TRUE(listener.full());
  const std::string address = "unix:path=" + (dir / "bus");
  const std::string timed_out = "dbus: couldn't connect to the session bus at '" + address + "': connection timed out";

  auto opts = OptionsFor(address, dir / "run");
  opts.call_timeout = 300ms;
  auto store = secret::SystemStore(opts);
  auto start = std::chrono::steady_clock::now();
  auto got = store->Get("cvl-cli", "app_key");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, timed_out);
  // Loose on purpose for slow machines: the limit is 300 ms, and the check is there to tell a
  // bounded wait from an endless one.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // Remembered: the next call fails at once, with the same error.
  start = std::chrono::steady_clock::now();
  got = store->Get("cvl-cli", "app_secret");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, timed_out);
  // 200 ms is less than the limit of 300 ms, so a second attempt that waited the limit out again
  // would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
  secret::Shutdown();

  // With a limit of 20 s, only the interrupt ends the wait soon.
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    opts.call_timeout = 20s;
    store = secret::SystemStore(opts);
    start = std::chrono::steady_clock::now();
    // Declared outside the block so that the result outlives the hold on interrupts.
    base::Result<> set;
    {
      // While this lives, SIGINT and SIGTERM are held: they end the store's wait and don't end the
      // test program.
      base::HoldInterrupts hold;
      std::thread interrupter([sig] {
        std::this_thread::sleep_for(300ms);
        ::kill(::getpid(), sig);
      });
      set = store->Set("cvl-cli", "app_key", "k");
      // Joined inside the block, so the signal is sent while interrupts are still held even if Set
      // returns early. Sent after that, it could end the test program.
      interrupter.join();
    }
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message,
              std::string("dbus: connecting to the session bus interrupted by ") + base::InterruptName(sig));
    // Well under the 20 s limit, so it must have been the interrupt that ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // Clears what this round left behind, so that the next signal meets a new attempt to connect.
    secret::Shutdown();
  }
}

// The order under test is the variable, the socket in the runtime directory, the dbus-session
// file, then dbus-launch. Where a case expects success, the sources that must lose hold unusable
// addresses, so picking the wrong one fails the Get.
TEST(SecretAddress, SearchesInOrder) {
  ScriptedPeer peer(Script(kItemOnFake));
  ASSERT_TRUE(peer.up()) << peer.why();
  TempDir bin;
  fs::create_directories(bin / "none");
  fs::create_directories(bin / "failing");
  // Prints an address and still exits with 1: the output of a dbus-launch that failed must not be
  // used.
  WriteFile(bin / "failing/dbus-launch", "#!/bin/sh\necho 'DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent'\nexit 1\n",
            0755);

  const std::string bus = "{bus}";  // stands for the fake's address
  // kSocket links to the fake's real socket; kBogusSocket is a plain file in its place, to which
  // no connection can be made.
  enum Socket { kNoSocket, kSocket, kBogusSocket };
  const struct {
    const char* name;
    // Unset and empty are different cases: std::nullopt leaves the variable out of the
    // environment, "" sets it to nothing.
    std::optional<std::string> variable;
    Socket socket;
    std::optional<std::string> session_file;
    std::optional<std::string> path;
    bool ok;
  } cases[] = {
      {"the variable comes first", bus, kBogusSocket, "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent\n", std::nullopt,
       true},
      {"autolaunch: is passed over for the socket", "autolaunch:", kSocket, std::nullopt, std::nullopt, true},
      {"empty is passed over; the socket before the file", "", kSocket,
       "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent\n", std::nullopt, true},
      {"the file, line breaks removed", std::nullopt, kNoSocket, "DBUS_SESSION_BUS_ADDRESS=" + bus + "\r\n\n",
       std::nullopt, true},
      {"the file, only when it starts with the variable", std::nullopt, kNoSocket,
       "OTHER=1\nDBUS_SESSION_BUS_ADDRESS=" + bus + "\n", bin / "none", false},
      {"nothing; no dbus-launch on PATH", std::nullopt, kNoSocket, std::nullopt, bin / "none", false},
      {"nothing; dbus-launch fails", "", kNoSocket, "OTHER=1\n", bin / "failing", false},
      {"nothing; no PATH", "autolaunch:", kNoSocket, std::nullopt, std::nullopt, false},
  };
  // Puts the fake's address in for the first placeholder; text without one passes unchanged. The
  // address is known only once the peer runs, so the table can't hold it.
  auto fill = [&](std::string s) {
    if (auto at = s.find(bus); at != std::string::npos) s.replace(at, bus.size(), peer->address());
    return s;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const std::string user_dir = root / std::to_string(::getuid());
    fs::create_directories(user_dir);
    if (c.socket == kSocket) fs::create_symlink(peer->socket(), user_dir + "/bus");
    if (c.socket == kBogusSocket) WriteFile(user_dir + "/bus", "not a socket");
    if (c.session_file) WriteFile(user_dir + "/dbus-session", fill(*c.session_file));

    // Built by hand, because OptionsFor would always set the address variable, and some cases need
    // it missing.
    secret::Options opts;
    opts.runtime_root = root.path();
    opts.call_timeout = 20s;
    testsupport::EnvMap env;
    if (c.variable) env["DBUS_SESSION_BUS_ADDRESS"] = fill(*c.variable);
    if (c.path) env["PATH"] = *c.path;
    opts.getenv = testsupport::MapEnv(std::move(env));
    auto got = secret::SystemStore(opts)->Get("cvl-cli", "app_key");
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, "from-the-fake");
    } else {
      ASSERT_FALSE(got) << *got;
      // One message for every way of finding nothing, a failing dbus-launch included.
      EXPECT_EQ(got.error().message, kNoAddress);
    }
  }
}

// A dbus-session file that is no regular file of a line is refused with its
// name, before anything waits on it or reads it whole.
TEST(SecretAddress, SessionFileThatIsNoFileOfALine) {
  const struct {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* reason;
  } cases[] = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file"},
      {"too large", [](const std::string& p) { WriteFile(p, std::string(1 << 20, 'x')); }, "file too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const std::string user_dir = root / std::to_string(::getuid());
    fs::create_directories(user_dir);
    c.make(user_dir + "/dbus-session");
    secret::Options opts;
    opts.runtime_root = root.path();
    opts.call_timeout = 5s;
    // The address variable is left out, so the search gets as far as the file. PATH names a
    // directory without a dbus-launch, so no bus can be started on the side.
    opts.getenv = testsupport::MapEnv({{"PATH", root.path()}});
    auto got = secret::SystemStore(opts)->Get("cvl-cli", "app_key");
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().message,
              "dbus: couldn't read the session bus address: read " + user_dir + "/dbus-session: " + c.reason);
  }
}

// --- a bus started with dbus-launch ------------------------------------------

constexpr char kChildMode[] = "CVL_SECRET_TEST_CHILD";
constexpr char kChildRoot[] = "CVL_SECRET_TEST_RUNTIME_ROOT";
// Processes that the child starts inherit this variable, so a bus daemon can be traced to its run
// through its environment.
constexpr char kChildMark[] = "CVL_SECRET_TEST_MARK";

// The child side of the test below: the test program run again with
// kChildMode set. With no bus to be found, two requests start (one) bus
// through dbus-launch; then the child ends the way its mode says.
class LaunchedBusChild : public ::testing::Environment {
 public:
  // GoogleTest sets up environments before the first test. In the parent the mode is unset and
  // this returns at once; in the child none of the modes returns from here, so no test runs there.
  // The parent has to set the mark and the runtime root along with the mode, as both are read
  // without a check.
  void SetUp() override {
    const char* mode = std::getenv(kChildMode);
    if (mode == nullptr) return;
    const std::string mark = std::string(kChildMark) + "=" + std::getenv(kChildMark);
    // The environment stays the real one: the launch needs the child's PATH, and the parent has
    // removed the bus address from it.
    secret::Options opts;
    opts.runtime_root = std::getenv(kChildRoot);
    opts.call_timeout = 5s;
    opts.prompt_timeout = 1s;
    (void)secret::SystemStore(opts)->Get("cvl-cli", "app_key");
    (void)secret::SystemStore(opts)->Get("cvl-cli", "app_key");
    // Counted after two requests: 1 means the second used the bus that the first had started.
    std::printf("CHILD launched=%zu\n", MarkedProcesses(mark, "dbus-daemon").size());
    // Standard output is buffered as a whole when it isn't a terminal. Without the flush the
    // parent wouldn't see the line in time, and _exit would drop it.
    std::fflush(stdout);
    const std::string m = mode;
    if (m == "shutdown") {
      secret::Shutdown();
      std::printf("CHILD after-shutdown=%zu\n", MarkedProcesses(mark, "dbus-daemon").size());
      std::fflush(stdout);
      ::_exit(0);  // no exit handlers: only Shutdown may have ended it
    }
    // Unlike _exit, this runs the exit handlers, which is the path under test in this mode.
    if (m == "exit") std::exit(1);
    // Tells the parent that it may send the signal now; sent earlier, it could arrive before the
    // bus was started.
    std::printf("CHILD waiting\n");
    std::fflush(stdout);
    while (true) ::pause();
  }
};
// The initializer runs before main, so the environment is registered by the time the tests start.
// GoogleTest takes ownership and deletes the object.
[[maybe_unused]] ::testing::Environment* const kLaunchedBusChild =
    ::testing::AddGlobalTestEnvironment(new LaunchedBusChild);

// Starts this program again as a child for each way of ending and reads its "CHILD" lines in step.
// After the child is gone, no bus daemon with the run's mark may be left.
TEST(SecretLaunchedBus, EndsWithTheProcess) {
  TempDir dir;
  fs::create_directories(dir / "runtime");
  fs::create_directories(dir / "home");
  auto self = testsupport::SelfCommand();
  ASSERT_FALSE(self.empty());
  // The filter must match at least one test, since GoogleTest sets up no environments when there
  // is nothing to run. It also leaves this test out, so a child can't start children of its own.
  self.push_back("--gtest_filter=SecretAddress.*");

  const struct {
    const char* mode;
    int signal;  // sent once the child waits; 0: it ends by itself
  } cases[] = {{"shutdown", 0}, {"exit", 0}, {"signal", SIGTERM}, {"signal", SIGINT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.signal));
    // Every process of this run carries the mark; whatever is left of them
    // goes, pass or fail.
    const std::string mark = std::string(kChildMark) + "=" + dir.path() + "/" + std::to_string(&c - cases);
    // A destructor does the killing because a failed ASSERT returns from the test at once. The
    // empty name matches processes of any name. The mark ends in the case's index, 0 to 3, so one
    // case's leftovers aren't counted in another.
    struct Sweep {
      std::string mark;
      ~Sweep() {
        for (pid_t p : MarkedProcesses(mark, "")) ::kill(p, SIGKILL);
      }
    } sweep{mark};
    const size_t before = MarkedProcesses(mark, "dbus-daemon").size();
    ASSERT_EQ(before, 0u);

    auto env = SessionEnv(dir, "");
    // Relies on SessionEnv putting the bus address last; if that order changes, this removes some
    // other variable.
    env.pop_back();  // no DBUS_SESSION_BUS_ADDRESS at all
    env.push_back(std::string(kChildMode) + "=" + c.mode);
    env.push_back(std::string(kChildRoot) + "=" + (dir / "runtime"));
    env.push_back(mark);
    auto child = Process::Start({self, env});
    ASSERT_NE(child, nullptr);

    std::string seen;
    // Skips lines without the "CHILD " prefix, such as GoogleTest's own output, and compares the
    // first one that has it. The 60 s apply to each line read. Failures here aren't fatal, so the
    // test still goes on to wait for the child.
    auto expect_line = [&](const std::string& want) {
      while (auto line = child->ReadLine(60s)) {
        seen += *line + "\n";
        if (line->starts_with("CHILD ")) {
          EXPECT_EQ(*line, want) << seen;
          return;
        }
      }
      ADD_FAILURE() << "no \"" << want << "\" from the child:\n" << seen;
    };
    expect_line("CHILD launched=1");
    if (c.signal != 0) {
      expect_line("CHILD waiting");
      ::kill(child->pid(), c.signal);
    } else if (std::string(c.mode) == "shutdown") {
      expect_line("CHILD after-shutdown=0");
    }
    auto status = child->Wait(60s);
    ASSERT_TRUE(status.has_value());
    if (c.signal != 0) {
      // The child must have died of the very signal that was sent: a normal exit, even with an
      // error status, would hide from its parent that it was interrupted.
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << "status " << *status;
    }
    // In the exit and signal modes the child never calls Shutdown itself, so this shows that the
    // bus ends without the caller's help.
    EXPECT_EQ(MarkedProcesses(mark, "dbus-daemon").size(), before);
  }
}

}  // namespace
