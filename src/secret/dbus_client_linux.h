// A client of the D-Bus session bus, as the Secret Service store uses it
// (secret_linux.cpp): one connection per process, made on first use and
// kept while it goes to the bus that the address search finds; every call
// bounded by Options.call_timeout; every wait also ended by an interrupt
// that is held (base/interrupt.h), unless the request heeds none (an undo).
// Once a request has waited out a whole limit, the peer counts as
// unreachable for the rest of the process, so that a run waits at most one
// limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/interrupt.h"
#include "secret/dbus_api.h"
#include "secret/secret.h"

namespace secret::dbus {

using detail::DBus;

constexpr const char kBusDriver[] = "org.freedesktop.DBus";
constexpr const char kBusDriverPath[] = "/org/freedesktop/DBus";

struct MessageUnref {
  void operator()(DBusMessage* m) const;
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// Guards the connection and the state below, and serialises requests (the
// connection is driven by whoever holds it): everything here but the
// Reader is called with it held.
std::mutex& Mutex();

// The error that made the peer unreachable, when one did.
const std::optional<base::Error>& Unreachable();
// Whether a call went unanswered: then nothing is waited for any more, not
// even the close of a session.
bool PeerSilent();
// Makes the peer unreachable (with the first such error), and silent when
// `silent`; yields `error`.
std::unexpected<base::Error> GiveUp(base::Error error, bool silent);
// Forgets both and closes the connection.
void ResetLocked();

// How a request waits: until when at the latest, and whether an interrupt
// ends the wait.
struct Waiting {
  std::chrono::steady_clock::time_point end = std::chrono::steady_clock::time_point::max();
  bool heeds_interrupts = true;

  bool Interrupted() const { return heeds_interrupts && base::Interrupted() != 0; }
};

base::Error InterruptedError(const std::string& what);
base::Error ConnectionLost();
base::Error BadReply(const char* member);

enum class Waited { kDone, kTimedOut, kInterrupted, kLost };

// Drives the connection (reads, writes, hands replies and signals to their
// takers) until `done` says so, the deadline passes, an interrupt the wait
// heeds comes, or the connection is lost.
Waited RunUntil(DBusConnection* bus, std::chrono::steady_clock::time_point deadline, const Waiting& waiting,
                const std::function<bool()>& done);

// The connection for this request: the cached one when it still goes to the
// bus the address search finds, else a new one. A connection that could
// not be made, or not in time, makes the store unreachable for the rest of
// the run.
base::Result<DBusConnection*> Connect(const Options& opts, const Waiting& waiting);

// One request's view of the connection.
struct Peer {
  DBusConnection* bus;
  const Options& opts;
  Waiting waiting;
  // The name that calls go to unless they name another.
  const char* service;
  // Asked also once the peer counts as unreachable (to undo a write).
  bool despite_silence = false;
};

// Fills a call's arguments; false when libdbus ran out of memory.
using Appender = std::function<bool(DBusMessageIter*)>;

bool AppendText(DBusMessageIter* it, int type, const char* text);
bool AppendBytes(DBusMessageIter* it, const char* data, size_t size);

// Sends a call whose reply nobody waits for, written out at once as far as
// the socket takes it.
void Notify(const Peer& peer, const std::string& path, const char* iface, const char* member,
            const char* destination = nullptr, const Appender& append = nullptr);
// A method call and its reply, also when the store counts as unreachable.
// The wait ends at the call limit, the request's end, or an interrupt that
// the request heeds; the call is then forgotten (a late reply is dropped).
base::Result<Message> Exchange(const Peer& peer, const std::string& path, const char* iface, const char* member,
                               const Appender& append = nullptr, const char* destination = nullptr);
// A method call and its reply; fails at once when the store counts as
// unreachable, unless the request is one that undoes a write.
base::Result<Message> Call(const Peer& peer, const std::string& path, const char* iface, const char* member,
                           const Appender& append = nullptr, const char* destination = nullptr);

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

}  // namespace secret::dbus
