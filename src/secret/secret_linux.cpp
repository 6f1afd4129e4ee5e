// The Secret Service store: its session, collections, items and prompts,
// over the D-Bus client of dbus_client_linux.h (one connection per process,
// every call bounded by Options.call_timeout). Every prompt is bounded by
// Options.prompt_timeout. Every wait also ends when an interrupt comes that
// is held (base/interrupt.h), but for the waits of a PutBack, which undo
// what a write of the run left half done.

#include "secret/secret.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/syserror.h"
#include "secret/address_linux.h"
#include "secret/dbus_client_linux.h"

namespace secret {

namespace {

using dbus::AppendBytes;
using dbus::Appender;
using dbus::AppendText;
using dbus::BadReply;
using dbus::Call;
using dbus::ConnectionLost;
using dbus::Exchange;
using dbus::GiveUp;
using dbus::InterruptedError;
using dbus::kBusDriver;
using dbus::kBusDriverPath;
using dbus::Message;
using dbus::Notify;
using dbus::Peer;
using dbus::Reader;
using dbus::RunUntil;
using dbus::Waited;
using dbus::Waiting;
using detail::DBus;

using std::chrono::steady_clock;

constexpr const char kBusName[] = "org.freedesktop.secrets";
constexpr const char kServicePath[] = "/org/freedesktop/secrets";
constexpr const char kServiceIface[] = "org.freedesktop.Secret.Service";
constexpr const char kCollectionIface[] = "org.freedesktop.Secret.Collection";
constexpr const char kItemIface[] = "org.freedesktop.Secret.Item";
constexpr const char kSessionIface[] = "org.freedesktop.Secret.Session";
constexpr const char kPromptIface[] = "org.freedesktop.Secret.Prompt";
constexpr const char kPropertiesIface[] = "org.freedesktop.DBus.Properties";
constexpr const char kLoginCollection[] = "/org/freedesktop/secrets/collection/login";
constexpr const char kDefaultAlias[] = "/org/freedesktop/secrets/aliases/default";
constexpr const char kNoPrompt[] = "/";

// a{ss}
bool AppendAttributes(DBusMessageIter* it, const std::string& service, const std::string& user) {
  DBusMessageIter dict;
  if (!DBus().dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "{ss}", &dict)) return false;
  for (const auto& [key, value] : {std::pair{"username", user.c_str()}, std::pair{"service", service.c_str()}}) {
    DBusMessageIter entry;
    if (!DBus().dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) ||
        !AppendText(&entry, DBUS_TYPE_STRING, key) || !AppendText(&entry, DBUS_TYPE_STRING, value) ||
        !DBus().dbus_message_iter_close_container(&dict, &entry))
      return false;
  }
  return DBus().dbus_message_iter_close_container(it, &dict);
}

// --- prompts ---------------------------------------------------------------

struct PromptWait {
  std::string prompt;
  bool completed = false;
  bool dismissed = false;
  std::vector<std::string> paths;  // the result, when it is a list of objects
};

DBusHandlerResult OnSignal(DBusConnection* /*bus*/, DBusMessage* m, void* userdata) {
  auto* wait = static_cast<PromptWait*>(userdata);
  const char* path = DBus().dbus_message_get_path(m);
  if (!DBus().dbus_message_is_signal(m, kPromptIface, "Completed") || path == nullptr || wait->prompt != path)
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  wait->completed = true;
  Reader args(m);
  wait->dismissed = args.Bool();
  if (args.type() == DBUS_TYPE_VARIANT) {
    auto value = args.Enter(DBUS_TYPE_VARIANT);
    std::vector<std::string> paths;
    if (value && value->type() == DBUS_TYPE_ARRAY && value->Paths(paths)) wait->paths = std::move(paths);
  }
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

// The bus's routing of the prompt's signals to this connection, for as long
// as it lives.
class Subscription {
 public:
  static base::Result<std::unique_ptr<Subscription>> Start(const Peer& peer, PromptWait& wait) {
    auto sub = std::unique_ptr<Subscription>(new Subscription(peer, wait));
    if (!DBus().dbus_connection_add_filter(peer.bus, OnSignal, &wait, nullptr))
      return base::Fail("dbus: couldn't watch the prompt " + wait.prompt + ": " + base::ErrnoText(ENOMEM));
    sub->filtering_ = true;
    auto added = Call(peer, kBusDriverPath, kBusDriver, "AddMatch", sub->RuleAppender(), kBusDriver);
    if (!added) {
      const base::Error& e = added.error();
      return std::unexpected(base::Error("dbus: couldn't watch the prompt " + wait.prompt + ": " + e.message, e.kind));
    }
    sub->matched_ = true;
    return sub;
  }

  ~Subscription() {
    if (matched_) Notify(peer_, kBusDriverPath, kBusDriver, "RemoveMatch", kBusDriver, RuleAppender());
    if (filtering_) DBus().dbus_connection_remove_filter(peer_.bus, OnSignal, &wait_);
  }

 private:
  Subscription(const Peer& peer, PromptWait& wait)
      : peer_(peer),
        wait_(wait),
        rule_(std::string("type='signal',interface='") + kPromptIface + "',path='" + wait.prompt + "'") {}
  Appender RuleAppender() const {
    return [this](DBusMessageIter* it) { return AppendText(it, DBUS_TYPE_STRING, rule_.c_str()); };
  }

  Peer peer_;
  PromptWait& wait_;
  std::string rule_;
  bool filtering_ = false, matched_ = false;
};

// Shows the prompt and waits for its Completed signal. Yields whether it
// came in time, and the objects of its result (none when it was dismissed,
// or not answered in time).
base::Result<PromptWait> RunPrompt(const Peer& peer, const std::string& prompt) {
  PromptWait wait{.prompt = prompt};
  {
    auto subscription = Subscription::Start(peer, wait);
    if (!subscription) return std::unexpected(subscription.error());

    auto shown = Call(peer, prompt, kPromptIface, "Prompt",
                      [](DBusMessageIter* it) { return AppendText(it, DBUS_TYPE_STRING, ""); });
    if (!shown) return std::unexpected(shown.error());

    const auto deadline = std::min(peer.waiting.end, steady_clock::now() + peer.opts.prompt_timeout);
    switch (RunUntil(peer.bus, deadline, peer.waiting, [&] { return wait.completed; })) {
      case Waited::kDone: break;
      case Waited::kLost: return std::unexpected(ConnectionLost());
      case Waited::kInterrupted:
        Notify(peer, prompt, kPromptIface, "Dismiss");
        return std::unexpected(InterruptedError("the prompt " + prompt));
      case Waited::kTimedOut:
        // Unanswered in time: taken as dismissed. Take the question away
        // too, without waiting for the answer.
        Notify(peer, prompt, kPromptIface, "Dismiss");
        wait.paths.clear();
        break;
    }
  }
  return wait;
}

// --- the service's objects -------------------------------------------------

base::Result<> Unlock(const Peer& peer, const std::string& path) {
  auto reply = Call(peer, kServicePath, kServiceIface, "Unlock", [&](DBusMessageIter* it) {
    DBusMessageIter array;
    return DBus().dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, DBUS_TYPE_OBJECT_PATH_AS_STRING, &array) &&
           AppendText(&array, DBUS_TYPE_OBJECT_PATH, path.c_str()) &&
           DBus().dbus_message_iter_close_container(it, &array);
  });
  if (!reply) return std::unexpected(reply.error());
  std::vector<std::string> unlocked;
  Reader args(reply->get());
  args.Paths(unlocked);
  const char* prompt = args.Text(DBUS_TYPE_OBJECT_PATH);
  if (!args.ok() || prompt == nullptr) return std::unexpected(BadReply("Unlock"));

  const bool prompted = std::strcmp(prompt, kNoPrompt) != 0;
  if (prompted) {
    auto result = RunPrompt(peer, prompt);
    if (!result) return std::unexpected(result.error());
    unlocked.insert(unlocked.end(), result->paths.begin(), result->paths.end());
  }
  // The default alias unlocks as whichever collection it stands for.
  if (unlocked.size() == 1 && (unlocked[0] == path || path == kDefaultAlias)) return {};
  base::Error locked("failed to unlock correct collection '" + path + "'");
  // The user said no, or didn't answer: asking again would only wait again.
  if (prompted) return GiveUp(std::move(locked), false);
  return std::unexpected(std::move(locked));
}

// The login collection when the service lists it, else the default alias.
std::string ChooseCollection(const Peer& peer) {
  auto reply = Call(peer, kServicePath, kPropertiesIface, "Get", [](DBusMessageIter* it) {
    return AppendText(it, DBUS_TYPE_STRING, kServiceIface) && AppendText(it, DBUS_TYPE_STRING, "Collections");
  });
  if (!reply) return kDefaultAlias;
  std::vector<std::string> collections;
  Reader args(reply->get());
  auto value = args.Enter(DBUS_TYPE_VARIANT);
  if (!value || !value->Paths(collections)) return kDefaultAlias;
  if (std::find(collections.begin(), collections.end(), kLoginCollection) != collections.end()) return kLoginCollection;
  return kDefaultAlias;
}

// A transfer session for secrets in the clear; closed when it goes out of
// scope, whatever became of the request.
class Session {
 public:
  static base::Result<Session> Open(const Peer& peer) {
    auto reply = Call(peer, kServicePath, kServiceIface, "OpenSession", [](DBusMessageIter* it) {
      DBusMessageIter input;
      return AppendText(it, DBUS_TYPE_STRING, "plain") &&
             DBus().dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, DBUS_TYPE_STRING_AS_STRING, &input) &&
             AppendText(&input, DBUS_TYPE_STRING, "") && DBus().dbus_message_iter_close_container(it, &input);
    });
    if (!reply) return std::unexpected(reply.error());
    Reader args(reply->get());
    args.Enter(DBUS_TYPE_VARIANT);  // the output, none for "plain"
    const char* path = args.Text(DBUS_TYPE_OBJECT_PATH);
    if (!args.ok() || path == nullptr) return std::unexpected(BadReply("OpenSession"));
    return Session(peer, path);
  }

  Session(Session&& other) noexcept : peer_(other.peer_), path_(std::exchange(other.path_, std::string())) {}
  Session& operator=(Session&&) = delete;
  ~Session() {
    if (path_.empty()) return;
    // A failure changes nothing; a peer that stopped answering, or a run
    // that was interrupted, is not waited for.
    if (dbus::PeerSilent() || peer_.waiting.Interrupted()) Notify(peer_, path_, kSessionIface, "Close");
    else (void)Exchange(peer_, path_, kSessionIface, "Close");
  }

  const std::string& path() const { return path_; }

 private:
  Session(const Peer& peer, std::string path) : peer_(peer), path_(std::move(path)) {}
  Peer peer_;
  std::string path_;
};

// The items (service, user) of the collection in use, which is unlocked
// first.
base::Result<std::vector<std::string>> FindItems(const Peer& peer, const std::string& service,
                                                 const std::string& user) {
  const std::string collection = ChooseCollection(peer);
  if (auto r = Unlock(peer, collection); !r) return std::unexpected(r.error());
  auto found = Call(peer, collection, kCollectionIface, "SearchItems",
                    [&](DBusMessageIter* it) { return AppendAttributes(it, service, user); });
  if (!found) return std::unexpected(found.error());
  std::vector<std::string> items;
  Reader args(found->get());
  if (!args.Paths(items)) return std::unexpected(BadReply("SearchItems"));
  return items;
}

base::Result<std::string> GetLocked(const Peer& peer, const std::string& service, const std::string& user) {
  auto found = FindItems(peer, service, user);
  if (!found) return std::unexpected(found.error());
  const std::vector<std::string>& items = *found;
  if (items.empty()) return base::Fail(kNotFound, base::ErrorKind::kNotFound);
  const std::string& item = items.front();

  auto session = Session::Open(peer);
  if (!session) return std::unexpected(session.error());
  if (auto r = Unlock(peer, item); !r) return std::unexpected(r.error());

  auto secret = Call(peer, item, kItemIface, "GetSecret", [&](DBusMessageIter* it) {
    return AppendText(it, DBUS_TYPE_OBJECT_PATH, session->path().c_str());
  });
  if (!secret) return std::unexpected(secret.error());
  // (oayays): the session, the parameters, the value, its content type.
  Reader args(secret->get());
  auto fields = args.Enter(DBUS_TYPE_STRUCT);
  std::optional<std::string> value;
  if (fields) {
    fields->Text(DBUS_TYPE_OBJECT_PATH);
    fields->Bytes();
    value = fields->Bytes();
  }
  if (!value || !fields->ok()) return std::unexpected(BadReply("GetSecret"));
  return *value;
}

// What failed before the item was asked for: nothing was written.
std::unexpected<base::Error> NothingWritten(base::Error e) {
  e.kind = base::ErrorKind::kRefused;
  return std::unexpected(std::move(e));
}

// Fails with kRefused only where the item was surely not written: a step
// before CreateItem failed, the service answered it with an error, or the
// user dismissed its prompt. Where the answer is lost, unreadable or
// interrupted, or the prompt is not answered, the item may be there.
base::Result<> SetLocked(const Peer& peer, const std::string& service, const std::string& user,
                         const std::string& text) {
  auto session = Session::Open(peer);
  if (!session) return NothingWritten(session.error());
  const std::string collection = ChooseCollection(peer);
  if (auto r = Unlock(peer, collection); !r) return NothingWritten(r.error());

  const std::string label = "Password for '" + user + "' on '" + service + "'";
  auto created = Call(peer, collection, kCollectionIface, "CreateItem", [&](DBusMessageIter* it) {
    DBusMessageIter props, entry, value, secret;
    const dbus_bool_t replace = true;
    return DBus().dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "{sv}", &props) &&
           // The label.
           DBus().dbus_message_iter_open_container(&props, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) &&
           AppendText(&entry, DBUS_TYPE_STRING, "org.freedesktop.Secret.Item.Label") &&
           DBus().dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, DBUS_TYPE_STRING_AS_STRING, &value) &&
           AppendText(&value, DBUS_TYPE_STRING, label.c_str()) &&
           DBus().dbus_message_iter_close_container(&entry, &value) &&
           DBus().dbus_message_iter_close_container(&props, &entry) &&
           // The attributes.
           DBus().dbus_message_iter_open_container(&props, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) &&
           AppendText(&entry, DBUS_TYPE_STRING, "org.freedesktop.Secret.Item.Attributes") &&
           DBus().dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "a{ss}", &value) &&
           AppendAttributes(&value, service, user) && DBus().dbus_message_iter_close_container(&entry, &value) &&
           DBus().dbus_message_iter_close_container(&props, &entry) &&
           DBus().dbus_message_iter_close_container(it, &props) &&
           // The secret: (oayays).
           DBus().dbus_message_iter_open_container(it, DBUS_TYPE_STRUCT, nullptr, &secret) &&
           AppendText(&secret, DBUS_TYPE_OBJECT_PATH, session->path().c_str()) && AppendBytes(&secret, "", 0) &&
           AppendBytes(&secret, text.data(), text.size()) &&
           AppendText(&secret, DBUS_TYPE_STRING, "text/plain; charset=utf8") &&
           DBus().dbus_message_iter_close_container(it, &secret) &&
           DBus().dbus_message_iter_append_basic(it, DBUS_TYPE_BOOLEAN, &replace);
  });
  if (!created) return std::unexpected(created.error());
  Reader args(created->get());
  args.Text(DBUS_TYPE_OBJECT_PATH);  // the item
  const char* prompt = args.Text(DBUS_TYPE_OBJECT_PATH);
  if (!args.ok() || prompt == nullptr) return std::unexpected(BadReply("CreateItem"));
  if (std::strcmp(prompt, kNoPrompt) != 0) {
    const std::string path = prompt;
    auto shown = RunPrompt(peer, path);
    if (!shown) return std::unexpected(shown.error());
    if (!shown->completed)
      return GiveUp(base::Error("dbus: no answer to the prompt " + path + " within " +
                                std::to_string(peer.opts.prompt_timeout.count()) + " ms"),
                    false);
    // The user said no: the item is not written, and asking again would
    // only ask again.
    if (shown->dismissed)
      return GiveUp(base::Error("failed to create item in collection '" + collection + "'", base::ErrorKind::kRefused),
                    false);
  }
  return {};
}

base::Result<> RemoveLocked(const Peer& peer, const std::string& service, const std::string& user) {
  auto found = FindItems(peer, service, user);
  if (!found) return std::unexpected(found.error());
  for (const std::string& item : *found) {
    auto deleted = Call(peer, item, kItemIface, "Delete");
    if (!deleted) return std::unexpected(deleted.error());
    Reader args(deleted->get());
    const char* prompt = args.Text(DBUS_TYPE_OBJECT_PATH);
    if (!args.ok() || prompt == nullptr) return std::unexpected(BadReply("Delete"));
    if (std::strcmp(prompt, kNoPrompt) != 0) {
      auto shown = RunPrompt(peer, std::string(prompt));
      if (!shown) return std::unexpected(shown.error());
    }
  }
  return {};
}

// The Secret Service on the D-Bus session bus. Every call takes the
// process's one connection (made on first use) under dbus::Mutex().
class SecretServiceStore final : public Store {
 public:
  explicit SecretServiceStore(Options opts) : opts_(std::move(opts)) {}

  base::Result<std::string> Get(const std::string& service, const std::string& user) override {
    return Request([&](const Peer& peer) { return GetLocked(peer, service, user); });
  }

  base::Result<> Set(const std::string& service, const std::string& user, const std::string& secret) override {
    return Request([&](const Peer& peer) { return SetLocked(peer, service, user, secret); });
  }

  base::Result<> Remove(const std::string& service, const std::string& user) override {
    return Request([&](const Peer& peer) { return RemoveLocked(peer, service, user); });
  }

  // Reads the item and writes it back only where it differs, all within
  // Options.undo_timeout: also after the store stopped answering a call (a
  // reply that never comes to one call need not keep the next from being
  // answered) and after an interrupt came.
  base::Result<> PutBack(const std::string& service, const std::string& user,
                         const std::optional<std::string>& previous) override {
    std::lock_guard lock(dbus::Mutex());
    const Waiting undo{.end = steady_clock::now() + opts_.undo_timeout, .heeds_interrupts = false};
    auto bus = dbus::Connect(opts_, undo);
    if (!bus) return std::unexpected(bus.error());
    const Peer peer{*bus, opts_, undo, kBusName, /*despite_silence=*/true};
    auto now = GetLocked(peer, service, user);
    if (!now && now.error().kind != base::ErrorKind::kNotFound) return std::unexpected(now.error());
    if (previous) {
      if (now && *now == *previous) return {};
      return SetLocked(peer, service, user, *previous);
    }
    if (!now) return {};
    return RemoveLocked(peer, service, user);
  }

  base::Result<> Fits(const std::string&, const std::string&, const std::string&) override {
    return {};  // the Secret Service sets no size limit of its own
  }

 private:
  template <class Step>
  auto Request(const Step& step) -> decltype(step(std::declval<const Peer&>())) {
    std::lock_guard lock(dbus::Mutex());
    if (dbus::Unreachable()) return std::unexpected(*dbus::Unreachable());
    const Waiting waiting;
    auto bus = dbus::Connect(opts_, waiting);
    if (!bus) return std::unexpected(bus.error());
    return step(Peer{*bus, opts_, waiting, kBusName});
  }

  Options opts_;
};

}  // namespace

std::unique_ptr<Store> SystemStore(Options opts) { return std::make_unique<SecretServiceStore>(std::move(opts)); }

void Shutdown() {
  std::lock_guard lock(dbus::Mutex());
  dbus::ResetLocked();
  detail::EndLaunchedBus();
  detail::ForgetLaunchedBus();
}

}  // namespace secret
