// The Secret Service client: one D-Bus connection per process, every call
// bounded by Options.call_timeout and every prompt by Options.prompt_timeout.
// Every wait also ends when an interrupt comes that is held
// (base/interrupt.h), but for the waits of a PutBack, which undo what a
// write of the run left half done.

#include "secret/secret.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/interrupt.h"
#include "base/syserror.h"
#include "secret/address_linux.h"
#include "secret/dbus_api.h"

namespace secret {

namespace {

using detail::DBus;

using std::chrono::milliseconds;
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

constexpr const char kBusDriver[] = "org.freedesktop.DBus";
constexpr const char kBusDriverPath[] = "/org/freedesktop/DBus";

struct MessageUnref {
  void operator()(DBusMessage* m) const { DBus().dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// A call in flight: cancelled, when it goes before its reply came, so that
// a late reply is dropped.
struct PendingUnref {
  void operator()(DBusPendingCall* p) const {
    if (!DBus().dbus_pending_call_get_completed(p)) DBus().dbus_pending_call_cancel(p);
    DBus().dbus_pending_call_unref(p);
  }
};
using Pending = std::unique_ptr<DBusPendingCall, PendingUnref>;

// The process's connection; all guarded by g_mu, which also serialises
// requests (the connection is driven by whoever holds it).
std::mutex g_mu;
DBusConnection* g_bus = nullptr;
std::string g_bus_address;
pid_t g_bus_pid = 0;  // the process that opened g_bus

// Once the store has made a request wait out a whole limit (a call or a
// prompt not answered in time), or kept an object locked after a prompt, it
// counts as unreachable for the rest of the process: every later request
// fails at once with the error of that first failure, so that a run waits at
// most one limit. Shutdown forgets it. Guarded by g_mu.
std::optional<base::Error> g_unreachable;
// A call went unanswered: nothing is waited for any more, not even the close
// of a session.
bool g_peer_silent = false;

std::unexpected<base::Error> GiveUp(base::Error error, bool silent) {
  if (!g_unreachable) g_unreachable = error;
  g_peer_silent = g_peer_silent || silent;
  return std::unexpected(std::move(error));
}

// libdbus's own limit of a call, which lies past ours: ours is the one that
// counts.
int LibraryTimeoutMs(milliseconds limit) {
  const auto ms = limit.count() + 1000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// The longest single sleep while an interrupt is held: the signal's handler
// wakes the wait, and this bounds the moment just before it sleeps.
constexpr int kInterruptSliceMs = 100;

// How a request waits: until when at the latest, and whether an interrupt
// ends the wait.
struct Waiting {
  steady_clock::time_point end = steady_clock::time_point::max();
  bool heeds_interrupts = true;

  bool Interrupted() const { return heeds_interrupts && base::Interrupted() != 0; }
};

base::Error InterruptedError(const std::string& what) {
  return base::Error(std::string("dbus: ") + what + " interrupted by " + base::InterruptName(base::Interrupted()),
                     base::ErrorKind::kInterrupted);
}

base::Error ConnectionLost() {
  return base::Error("dbus: connection to the session bus lost: " + base::ErrnoText(ECONNRESET));
}

enum class Waited { kDone, kTimedOut, kInterrupted, kLost };

// Drives the connection (reads, writes, hands replies and signals to their
// takers) until `done` says so, the deadline passes, an interrupt the wait
// heeds comes, or the connection is lost.
template <class Done>
Waited RunUntil(DBusConnection* bus, steady_clock::time_point deadline, const Waiting& waiting, const Done& done) {
  for (;;) {
    while (DBus().dbus_connection_dispatch(bus) == DBUS_DISPATCH_DATA_REMAINS) {}
    if (done()) return Waited::kDone;
    if (!DBus().dbus_connection_get_is_connected(bus)) return Waited::kLost;
    if (waiting.Interrupted()) return Waited::kInterrupted;
    const auto left = std::chrono::ceil<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) return Waited::kTimedOut;
    int slice = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    if (waiting.heeds_interrupts && base::InterruptFd() >= 0) slice = std::min(slice, kInterruptSliceMs);
    DBus().dbus_connection_read_write(bus, slice);
  }
}

void CloseBusLocked() {
  if (g_bus != nullptr && g_bus_pid == ::getpid()) {
    DBus().dbus_connection_close(g_bus);
    DBus().dbus_connection_unref(g_bus);
  }
  // In a forked child the parent's connection is left alone (and leaked).
  g_bus = nullptr;
  g_bus_address.clear();
  g_bus_pid = 0;
}

void AtExit() {
  // Another thread may be inside a request; then its connection is left to
  // the kernel, but the launched bus is ended all the same.
  std::unique_lock lock(g_mu, std::try_to_lock);
  if (lock.owns_lock()) CloseBusLocked();
  detail::EndLaunchedBus();
  if (lock.owns_lock()) detail::ForgetLaunchedBus();
}

void EnsureExitHook() {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(AtExit); });
}

// Why a connection could not be opened, in the words of the operating
// system where libdbus's error stands for one of its errors: libdbus names
// an errno by an error name and words it with the C library's text.
std::string OpenFailure(const DBusError& err) {
  struct Named {
    const char* name;
    int errnum;
  };
  static constexpr Named kNamed[] = {
      {DBUS_ERROR_FILE_NOT_FOUND, ENOENT},      {DBUS_ERROR_ACCESS_DENIED, EACCES},
      {DBUS_ERROR_NO_SERVER, ECONNREFUSED},     {DBUS_ERROR_TIMEOUT, ETIMEDOUT},
      {DBUS_ERROR_NO_MEMORY, ENOMEM},           {DBUS_ERROR_NO_NETWORK, ENETUNREACH},
      {DBUS_ERROR_ADDRESS_IN_USE, EADDRINUSE},  {DBUS_ERROR_LIMITS_EXCEEDED, EMFILE},
      {DBUS_ERROR_NOT_SUPPORTED, EAFNOSUPPORT}, {DBUS_ERROR_BAD_ADDRESS, EINVAL},
  };
  if (err.name != nullptr)
    for (const Named& n : kNamed)
      if (std::strcmp(err.name, n.name) == 0) return base::ErrnoText(n.errnum);
  if (err.message != nullptr && err.message[0] != '\0') return err.message;
  return base::ErrnoText(EIO);
}

// libdbus opens a connection with calls that block (connect(2) to a
// listener that never accepts; a nonce file that is a FIFO), and restarts
// them after a held interrupt. So the opening runs on a thread of its own,
// which is looked at every few milliseconds up to the deadline, or an
// interrupt. (Not a condition variable: its timed wait on the steady clock
// is glibc 2.30's pthread_cond_clockwait, past the portable build's floor.)
// A thread left behind keeps to itself and closes what it opens late.
constexpr milliseconds kOpeningSlice{5};

struct Opening {
  std::mutex mu;
  bool done = false;
  bool abandoned = false;
  DBusConnection* bus = nullptr;
  std::string why;  // when bus is null
};

enum class Opened { kDone, kTimedOut, kInterrupted };

Opened OpenBounded(const std::string& address, steady_clock::time_point deadline, const Waiting& waiting,
                   DBusConnection*& bus, std::string& why) {
  auto opening = std::make_shared<Opening>();
  try {
    std::thread([opening, address] {
      DBusError err;
      DBus().dbus_error_init(&err);
      DBusConnection* c = DBus().dbus_connection_open_private(address.c_str(), &err);
      std::string failure = c == nullptr ? OpenFailure(err) : std::string();
      DBus().dbus_error_free(&err);
      std::lock_guard lock(opening->mu);
      if (opening->abandoned && c != nullptr) {
        DBus().dbus_connection_close(c);
        DBus().dbus_connection_unref(c);
        c = nullptr;
      }
      opening->bus = c;
      opening->why = std::move(failure);
      opening->done = true;
    }).detach();
  } catch (const std::system_error&) {
    why = base::ErrnoText(EAGAIN);
    return Opened::kDone;
  }
  for (;;) {
    {
      std::lock_guard lock(opening->mu);
      if (opening->done) {
        bus = opening->bus;
        why = opening->why;
        return Opened::kDone;
      }
      const bool interrupted = waiting.Interrupted();
      if (interrupted || steady_clock::now() >= deadline) {
        opening->abandoned = true;
        return interrupted ? Opened::kInterrupted : Opened::kTimedOut;
      }
    }
    std::this_thread::sleep_for(std::min<steady_clock::duration>(deadline - steady_clock::now(), kOpeningSlice));
  }
}

// The transports whose opening can't be bounded in time even so: a TCP
// connect and name lookup go on for minutes, and are not asked to.
constexpr const char* kRefusedTransports[] = {"autolaunch:", "tcp:", "nonce-tcp:"};

// The connection for this request: the cached one when it still goes to the
// bus the address search finds, else a new one. A connection that could
// not be made, or not in time, makes the store unreachable for the rest of
// the run.
base::Result<DBusConnection*> Connect(const Options& opts, const Waiting& waiting) {
  EnsureExitHook();
  auto address = detail::SessionBusAddress(opts);
  if (!address) return std::unexpected(address.error());
  if (auto loaded = detail::DBusLoaded(); !loaded) return std::unexpected(loaded.error());

  if (g_bus != nullptr && g_bus_pid == ::getpid() && g_bus_address == *address &&
      DBus().dbus_connection_get_is_connected(g_bus))
    return g_bus;
  CloseBusLocked();

  const std::string fail_prefix = "dbus: couldn't connect to the session bus at '" + *address + "': ";
  // libdbus would start a bus of its own for an "autolaunch:" address: the
  // search above is the only thing that starts one. TCP is refused too.
  for (size_t at = 0; at <= address->size();) {
    const size_t end = std::min(address->find(';', at), address->size());
    for (const char* refused : kRefusedTransports)
      if (address->compare(at, std::strlen(refused), refused) == 0)
        return GiveUp(base::Error(fail_prefix + base::ErrnoText(EINVAL)), false);
    at = end + 1;
  }
  const auto deadline = std::min(waiting.end, steady_clock::now() + opts.call_timeout);
  DBusConnection* bus = nullptr;
  std::string why;
  switch (OpenBounded(*address, deadline, waiting, bus, why)) {
    case Opened::kDone: break;
    case Opened::kInterrupted: return std::unexpected(InterruptedError("connecting to the session bus"));
    case Opened::kTimedOut:
      return GiveUp(base::Error(fail_prefix + base::ErrnoText(ETIMEDOUT), base::ErrorKind::kNoAnswer), true);
  }
  if (bus == nullptr) return GiveUp(base::Error(fail_prefix + why), false);
  auto close = [](DBusConnection* c) {
    DBus().dbus_connection_close(c);
    DBus().dbus_connection_unref(c);
  };
  std::unique_ptr<DBusConnection, decltype(close)> owned(bus, close);
  DBus().dbus_connection_set_exit_on_disconnect(bus, false);

  // The authentication and the bus's hello, within one call's time.
  Message hello(DBus().dbus_message_new_method_call(kBusDriver, kBusDriverPath, kBusDriver, "Hello"));
  DBusPendingCall* raw = nullptr;
  if (!hello || !DBus().dbus_connection_send_with_reply(bus, hello.get(), &raw, LibraryTimeoutMs(opts.call_timeout)))
    return base::Fail(fail_prefix + base::ErrnoText(ENOMEM));
  if (raw == nullptr) return base::Fail(fail_prefix + base::ErrnoText(ECONNRESET));
  Pending pending(raw);
  switch (RunUntil(bus, deadline, waiting, [&] { return DBus().dbus_pending_call_get_completed(raw) != 0; })) {
    case Waited::kDone: break;
    case Waited::kInterrupted: return std::unexpected(InterruptedError("connecting to the session bus"));
    case Waited::kTimedOut:
      return GiveUp(base::Error(fail_prefix + base::ErrnoText(ETIMEDOUT), base::ErrorKind::kNoAnswer), true);
    case Waited::kLost: return base::Fail(fail_prefix + base::ErrnoText(ECONNRESET));
  }
  Message reply(DBus().dbus_pending_call_steal_reply(raw));
  if (!reply || DBus().dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
      !DBus().dbus_connection_get_is_connected(bus))
    return base::Fail(fail_prefix + base::ErrnoText(ECONNRESET));

  g_bus = owned.release();
  g_bus_address = *address;
  g_bus_pid = ::getpid();
  return g_bus;
}

// One request's view of the connection.
struct Peer {
  DBusConnection* bus;
  const Options& opts;
  Waiting waiting;
  // Asked also once the store counts as unreachable (to undo a write).
  bool despite_silence = false;
};

// Fills a call's arguments; false when libdbus ran out of memory.
using Appender = std::function<bool(DBusMessageIter*)>;

bool AppendText(DBusMessageIter* it, int type, const char* text) {
  return DBus().dbus_message_iter_append_basic(it, type, &text);
}

bool AppendBytes(DBusMessageIter* it, const char* data, size_t size) {
  DBusMessageIter array;
  if (!DBus().dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE_AS_STRING, &array)) return false;
  return DBus().dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_BYTE, &data, static_cast<int>(size)) &&
         DBus().dbus_message_iter_close_container(it, &array);
}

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

// Sends a call whose reply nobody waits for, written out at once as far as
// the socket takes it.
void Notify(const Peer& peer, const std::string& path, const char* iface, const char* member,
            const char* destination = kBusName, const Appender& append = nullptr) {
  Message msg(DBus().dbus_message_new_method_call(destination, path.c_str(), iface, member));
  if (!msg) return;
  DBusMessageIter it;
  DBus().dbus_message_iter_init_append(msg.get(), &it);
  if (append && !append(&it)) return;
  DBus().dbus_message_set_no_reply(msg.get(), true);
  if (DBus().dbus_connection_send(peer.bus, msg.get(), nullptr)) DBus().dbus_connection_read_write(peer.bus, 0);
}

// The text of the peer's error reply: its first argument when that is a
// text, else the error's name.
std::string ErrorReplyText(DBusMessage* reply) {
  DBusMessageIter it;
  if (DBus().dbus_message_iter_init(reply, &it) && DBus().dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING) {
    const char* text = nullptr;
    DBus().dbus_message_iter_get_basic(&it, &text);
    if (text != nullptr && text[0] != '\0') return text;
  }
  const char* name = DBus().dbus_message_get_error_name(reply);
  return name != nullptr ? name : "error reply";
}

// A method call and its reply, also when the store counts as unreachable.
// The wait ends at the call limit, the request's end, or an interrupt that
// the request heeds; the call is then forgotten (a late reply is dropped).
base::Result<Message> Exchange(const Peer& peer, const std::string& path, const char* iface, const char* member,
                               const Appender& append = nullptr, const char* destination = kBusName) {
  const std::string what = std::string(iface) + "." + member;
  Message msg(DBus().dbus_message_new_method_call(destination, path.c_str(), iface, member));
  if (!msg) return base::Fail("dbus: " + what + ": " + base::ErrnoText(ENOMEM));
  DBusMessageIter it;
  DBus().dbus_message_iter_init_append(msg.get(), &it);
  if (append && !append(&it)) return base::Fail("dbus: " + what + ": " + base::ErrnoText(ENOMEM));
  if (peer.waiting.Interrupted()) return std::unexpected(InterruptedError(what));

  const auto start = steady_clock::now();
  const auto deadline = std::min(start + peer.opts.call_timeout, peer.waiting.end);
  DBusPendingCall* raw = nullptr;
  if (!DBus().dbus_connection_send_with_reply(peer.bus, msg.get(), &raw, LibraryTimeoutMs(peer.opts.call_timeout)))
    return base::Fail("dbus: " + what + ": " + base::ErrnoText(ENOMEM));
  if (raw == nullptr) return std::unexpected(ConnectionLost());
  Pending pending(raw);
  switch (
      RunUntil(peer.bus, deadline, peer.waiting, [&] { return DBus().dbus_pending_call_get_completed(raw) != 0; })) {
    case Waited::kDone: break;
    case Waited::kInterrupted: return std::unexpected(InterruptedError(what));
    case Waited::kLost: return std::unexpected(ConnectionLost());
    case Waited::kTimedOut: {
      // The call's own limit, or what was left of the request's (an undo).
      const auto waited = std::chrono::duration_cast<milliseconds>(deadline - start);
      return GiveUp(base::Error("dbus: no reply to " + what + " within " + std::to_string(waited.count()) + " ms",
                                base::ErrorKind::kNoAnswer),
                    true);
    }
  }
  Message reply(DBus().dbus_pending_call_steal_reply(raw));
  if (!reply) return std::unexpected(ConnectionLost());
  if (DBus().dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_ERROR) {
    // libdbus answers every call in flight itself when the connection goes.
    if (!DBus().dbus_connection_get_is_connected(peer.bus)) return std::unexpected(ConnectionLost());
    // The bus answers NoReply for a peer that went away after it took the
    // call: what became of the call is not known. Any other error is a
    // refusal (of the peer, or of the bus, which then did not deliver it).
    const char* name = DBus().dbus_message_get_error_name(reply.get());
    const bool unknown = name != nullptr && std::strcmp(name, DBUS_ERROR_NO_REPLY) == 0;
    return base::Fail(ErrorReplyText(reply.get()), unknown ? base::ErrorKind::kOther : base::ErrorKind::kRefused);
  }
  return reply;
}

// A method call and its reply; fails at once when the store counts as
// unreachable, unless the request is one that undoes a write.
base::Result<Message> Call(const Peer& peer, const std::string& path, const char* iface, const char* member,
                           const Appender& append = nullptr, const char* destination = kBusName) {
  if (g_unreachable && !peer.despite_silence) return std::unexpected(*g_unreachable);
  return Exchange(peer, path, iface, member, append, destination);
}

base::Error BadReply(const char* member) {
  return base::Error(std::string("dbus: unexpected reply to ") + member + ": " + base::ErrnoText(ENXIO));
}

// Reads the reply's arguments in order, checking each one's type.
class Reader {
 public:
  explicit Reader(DBusMessage* m) { ok_ = DBus().dbus_message_iter_init(m, &it_) != 0; }
  explicit Reader(DBusMessageIter* parent) {
    DBus().dbus_message_iter_recurse(parent, &it_);
    ok_ = true;
  }

  bool ok() const { return ok_; }
  int type() { return ok_ ? DBus().dbus_message_iter_get_arg_type(&it_) : DBUS_TYPE_INVALID; }

  // The text of a string or object path argument.
  const char* Text(int type) {
    const char* value = nullptr;
    if (Is(type)) DBus().dbus_message_iter_get_basic(&it_, &value);
    Next();
    return value;
  }
  bool Bool() {
    dbus_bool_t value = false;
    if (Is(DBUS_TYPE_BOOLEAN)) DBus().dbus_message_iter_get_basic(&it_, &value);
    Next();
    return value != 0;
  }
  // An "ao".
  bool Paths(std::vector<std::string>& out) {
    if (!Is(DBUS_TYPE_ARRAY) || DBus().dbus_message_iter_get_element_type(&it_) != DBUS_TYPE_OBJECT_PATH) {
      ok_ = false;
      return false;
    }
    Reader items(&it_);
    while (items.type() == DBUS_TYPE_OBJECT_PATH) out.emplace_back(items.Text(DBUS_TYPE_OBJECT_PATH));
    Next();
    return true;
  }
  // An "ay".
  std::optional<std::string> Bytes() {
    if (!Is(DBUS_TYPE_ARRAY) || DBus().dbus_message_iter_get_element_type(&it_) != DBUS_TYPE_BYTE) {
      ok_ = false;
      return std::nullopt;
    }
    DBusMessageIter array;
    DBus().dbus_message_iter_recurse(&it_, &array);
    const char* data = nullptr;
    int size = 0;
    DBus().dbus_message_iter_get_fixed_array(&array, &data, &size);
    Next();
    return std::string(data != nullptr ? data : "", size > 0 ? static_cast<size_t>(size) : 0);
  }
  // The container (variant, struct) at this place, to read from.
  std::optional<Reader> Enter(int type) {
    if (!Is(type)) {
      ok_ = false;
      return std::nullopt;
    }
    Reader inner(&it_);
    Next();
    return inner;
  }
  void Skip() { Next(); }

 private:
  bool Is(int type) {
    if (type_matches(type)) return true;
    ok_ = false;
    return false;
  }
  bool type_matches(int type) { return ok_ && DBus().dbus_message_iter_get_arg_type(&it_) == type; }
  void Next() {
    if (ok_) DBus().dbus_message_iter_next(&it_);
  }

  DBusMessageIter it_{};
  bool ok_ = false;
};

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
    if (g_peer_silent || peer_.waiting.Interrupted()) Notify(peer_, path_, kSessionIface, "Close");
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
// process's one connection (made on first use) under g_mu.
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
    std::lock_guard lock(g_mu);
    const Waiting undo{.end = steady_clock::now() + opts_.undo_timeout, .heeds_interrupts = false};
    auto bus = Connect(opts_, undo);
    if (!bus) return std::unexpected(bus.error());
    const Peer peer{*bus, opts_, undo, /*despite_silence=*/true};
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
    std::lock_guard lock(g_mu);
    if (g_unreachable) return std::unexpected(*g_unreachable);
    const Waiting waiting;
    auto bus = Connect(opts_, waiting);
    if (!bus) return std::unexpected(bus.error());
    return step(Peer{*bus, opts_, waiting});
  }

  Options opts_;
};

}  // namespace

std::unique_ptr<Store> SystemStore(Options opts) { return std::make_unique<SecretServiceStore>(std::move(opts)); }

void Shutdown() {
  std::lock_guard lock(g_mu);
  g_unreachable.reset();
  g_peer_silent = false;
  CloseBusLocked();
  detail::EndLaunchedBus();
  detail::ForgetLaunchedBus();
}

}  // namespace secret
