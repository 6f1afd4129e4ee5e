#include "secret/dbus_client_linux.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "base/syserror.h"
#include "secret/address_linux.h"

namespace secret::dbus {

using detail::DBus;

using std::chrono::milliseconds;
using std::chrono::steady_clock;

void MessageUnref::operator()(DBusMessage* m) const { DBus().dbus_message_unref(m); }

namespace {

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
// most one limit. ResetLocked (the store's Shutdown) forgets it. Guarded by g_mu.
std::optional<base::Error> g_unreachable;
// A call went unanswered: nothing is waited for any more, not even the close
// of a session.
bool g_peer_silent = false;

// libdbus's own limit of a call, which lies past ours: ours is the one that
// counts.
int LibraryTimeoutMs(milliseconds limit) {
  const auto ms = limit.count() + 1000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// The longest single sleep while an interrupt is held: the signal's handler
// wakes the wait, and this bounds the moment just before it sleeps.
constexpr int kInterruptSliceMs = 100;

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

}  // namespace

std::mutex& Mutex() { return g_mu; }

const std::optional<base::Error>& Unreachable() { return g_unreachable; }

bool PeerSilent() { return g_peer_silent; }

std::unexpected<base::Error> GiveUp(base::Error error, bool silent) {
  if (!g_unreachable) g_unreachable = error;
  g_peer_silent = g_peer_silent || silent;
  return std::unexpected(std::move(error));
}

void ResetLocked() {
  g_unreachable.reset();
  g_peer_silent = false;
  CloseBusLocked();
}

base::Error InterruptedError(const std::string& what) {
  return base::Error(std::string("dbus: ") + what + " interrupted by " + base::InterruptName(base::Interrupted()),
                     base::ErrorKind::kInterrupted);
}

base::Error ConnectionLost() {
  return base::Error("dbus: connection to the session bus lost: " + base::ErrnoText(ECONNRESET));
}

base::Error BadReply(const char* member) {
  return base::Error(std::string("dbus: unexpected reply to ") + member + ": " + base::ErrnoText(ENXIO));
}

Waited RunUntil(DBusConnection* bus, steady_clock::time_point deadline, const Waiting& waiting,
                const std::function<bool()>& done) {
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

bool AppendText(DBusMessageIter* it, int type, const char* text) {
  return DBus().dbus_message_iter_append_basic(it, type, &text);
}

bool AppendBytes(DBusMessageIter* it, const char* data, size_t size) {
  DBusMessageIter array;
  if (!DBus().dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE_AS_STRING, &array)) return false;
  return DBus().dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_BYTE, &data, static_cast<int>(size)) &&
         DBus().dbus_message_iter_close_container(it, &array);
}

void Notify(const Peer& peer, const std::string& path, const char* iface, const char* member, const char* destination,
            const Appender& append) {
  Message msg(DBus().dbus_message_new_method_call(destination != nullptr ? destination : peer.service, path.c_str(),
                                                  iface, member));
  if (!msg) return;
  DBusMessageIter it;
  DBus().dbus_message_iter_init_append(msg.get(), &it);
  if (append && !append(&it)) return;
  DBus().dbus_message_set_no_reply(msg.get(), true);
  if (DBus().dbus_connection_send(peer.bus, msg.get(), nullptr)) DBus().dbus_connection_read_write(peer.bus, 0);
}

base::Result<Message> Exchange(const Peer& peer, const std::string& path, const char* iface, const char* member,
                               const Appender& append, const char* destination) {
  const std::string what = std::string(iface) + "." + member;
  Message msg(DBus().dbus_message_new_method_call(destination != nullptr ? destination : peer.service, path.c_str(),
                                                  iface, member));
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

base::Result<Message> Call(const Peer& peer, const std::string& path, const char* iface, const char* member,
                           const Appender& append, const char* destination) {
  if (g_unreachable && !peer.despite_silence) return std::unexpected(*g_unreachable);
  return Exchange(peer, path, iface, member, append, destination);
}

}  // namespace secret::dbus
