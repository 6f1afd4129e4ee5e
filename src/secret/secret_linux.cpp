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
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/interrupt.h"
#include "base/syserror.h"
#include "secret/address_linux.h"
#include "secret/sdbus_api.h"

namespace secret {

namespace {

using detail::SdBus;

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

struct MessageUnref {
  void operator()(sd_bus_message* m) const { SdBus().sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

struct SlotUnref {
  void operator()(sd_bus_slot* s) const { SdBus().sd_bus_slot_unref(s); }
};
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

// The process's connection; all guarded by g_mu, which also serialises
// requests (an sd_bus must not be used from two threads at once).
std::mutex g_mu;
sd_bus* g_bus = nullptr;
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

// sd-bus returns errors as negative errno values.
std::string ErrnoText(int r) { return base::ErrnoText(r < 0 ? -r : r); }

uint64_t Usec(milliseconds d) {
  // 0 means "the default" to sd-bus; the shortest real limit is 1 µs.
  return d.count() <= 0 ? 1 : static_cast<uint64_t>(d.count()) * 1000;
}

uint64_t UsecUntil(steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<uint64_t>(left.count());
}

// The longest single sleep while an interrupt is held: the signal's handler
// wakes the wait, and this bounds the moment just before it sleeps.
constexpr uint64_t kInterruptSliceUsec = 100'000;

// How a request waits: until when at the latest, and whether an interrupt
// ends the wait.
struct Waiting {
  steady_clock::time_point end = steady_clock::time_point::max();
  bool heeds_interrupts = true;

  bool Interrupted() const { return heeds_interrupts && base::Interrupted() != 0; }
};

// Waits on the connection for at most `usec`, less while an interrupt is
// held, so that one that comes is seen soon.
int WaitOn(sd_bus* bus, uint64_t usec, const Waiting& waiting) {
  if (waiting.heeds_interrupts && base::InterruptFd() >= 0) usec = std::min(usec, kInterruptSliceUsec);
  return SdBus().sd_bus_wait(bus, usec);
}

base::Error InterruptedError(const std::string& what) {
  return base::Error(std::string("dbus: ") + what + " interrupted by " + base::InterruptName(base::Interrupted()),
                     base::ErrorKind::kInterrupted);
}

void CloseBusLocked() {
  if (g_bus != nullptr && g_bus_pid == ::getpid()) detail::CloseUnref(g_bus);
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

// The connection for this request: the cached one when it still goes to the
// bus the address search finds, else a new one.
base::Result<sd_bus*> Connect(const Options& opts, const Waiting& waiting) {
  EnsureExitHook();
  auto address = detail::SessionBusAddress(opts);
  if (!address) return std::unexpected(address.error());
  if (auto loaded = detail::SdBusLoaded(); !loaded) return std::unexpected(loaded.error());

  if (g_bus != nullptr && g_bus_pid == ::getpid() && g_bus_address == *address && SdBus().sd_bus_is_open(g_bus) > 0) {
    detail::SetMethodCallTimeout(g_bus, Usec(opts.call_timeout));
    return g_bus;
  }
  CloseBusLocked();

  const std::string fail_prefix = "dbus: couldn't connect to the session bus at '" + *address + "': ";
  sd_bus* bus = nullptr;
  int r = SdBus().sd_bus_new(&bus);
  if (r < 0) return base::Fail(fail_prefix + ErrnoText(r));
  std::unique_ptr<sd_bus, sd_bus* (*)(sd_bus*)> owned(bus, detail::CloseUnref);
  detail::SetMethodCallTimeout(bus, Usec(opts.call_timeout));
  r = SdBus().sd_bus_set_address(bus, address->c_str());
  if (r >= 0) r = SdBus().sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = SdBus().sd_bus_start(bus);
  if (r < 0) return base::Fail(fail_prefix + ErrnoText(r));

  // The authentication and the bus's hello, within one call's time.
  const auto deadline = std::min(waiting.end, steady_clock::now() + opts.call_timeout);
  while ((r = SdBus().sd_bus_is_ready(bus)) == 0) {
    r = SdBus().sd_bus_process(bus, nullptr);
    if (r < 0) break;
    if (r > 0) continue;
    if (waiting.Interrupted()) return std::unexpected(InterruptedError("connecting to the session bus"));
    uint64_t left = UsecUntil(deadline);
    if (left == 0) {
      r = -ETIMEDOUT;
      break;
    }
    r = WaitOn(bus, left, waiting);
    if (r < 0 && r != -EINTR) break;
  }
  if (r == -ETIMEDOUT) return GiveUp(base::Error(fail_prefix + ErrnoText(r), base::ErrorKind::kNoAnswer), true);
  if (r < 0) return base::Fail(fail_prefix + ErrnoText(r));

  g_bus = owned.release();
  g_bus_address = *address;
  g_bus_pid = ::getpid();
  return g_bus;
}

// One request's view of the connection.
struct Peer {
  sd_bus* bus;
  const Options& opts;
  Waiting waiting;
  // Asked also once the store counts as unreachable (to undo a write).
  bool despite_silence = false;
};

using Appender = std::function<int(sd_bus_message*)>;

// Sends a call whose reply nobody waits for.
void Notify(const Peer& peer, const std::string& path, const char* iface, const char* member) {
  sd_bus_message* m = nullptr;
  if (SdBus().sd_bus_message_new_method_call(peer.bus, &m, kBusName, path.c_str(), iface, member) < 0) return;
  Message msg(m);
  SdBus().sd_bus_message_set_expect_reply(m, 0);
  SdBus().sd_bus_send(peer.bus, m, nullptr);
}

// The reply to a call in flight, once it came.
struct ReplyWait {
  sd_bus_message* reply = nullptr;  // a reference of ours
};

int OnReply(sd_bus_message* m, void* userdata, sd_bus_error* /*ret_error*/) {
  auto* wait = static_cast<ReplyWait*>(userdata);
  if (wait->reply == nullptr) wait->reply = SdBus().sd_bus_message_ref(m);
  return 1;
}

// A method call and its reply, also when the store counts as unreachable.
// The wait ends at the call limit, the request's end, or an interrupt that
// the request heeds; the call is then forgotten (a late reply is dropped).
base::Result<Message> Exchange(const Peer& peer, const std::string& path, const char* iface, const char* member,
                               const Appender& append = nullptr) {
  const std::string what = std::string(iface) + "." + member;
  sd_bus_message* raw = nullptr;
  int r = SdBus().sd_bus_message_new_method_call(peer.bus, &raw, kBusName, path.c_str(), iface, member);
  if (r < 0) return base::Fail("dbus: " + what + ": " + ErrnoText(r));
  Message msg(raw);
  if (append) r = append(raw);
  if (r < 0) return base::Fail("dbus: " + what + ": " + ErrnoText(r));
  if (peer.waiting.Interrupted()) return std::unexpected(InterruptedError(what));

  const auto start = steady_clock::now();
  const auto limit_end = start + peer.opts.call_timeout;
  const auto deadline = std::min(limit_end, peer.waiting.end);
  ReplyWait wait;
  sd_bus_slot* raw_slot = nullptr;
  // sd-bus's own limit lies past ours, which is the one that counts.
  r = SdBus().sd_bus_call_async(peer.bus, &raw_slot, raw, OnReply, &wait, Usec(peer.opts.call_timeout) + 1'000'000);
  if (r < 0) {
    if (SdBus().sd_bus_is_open(peer.bus) <= 0)
      return base::Fail("dbus: connection to the session bus lost: " + ErrnoText(r));
    return base::Fail("dbus: " + what + ": " + ErrnoText(r));
  }
  Slot slot(raw_slot);  // forgets the call when the wait ends without a reply
  while (wait.reply == nullptr) {
    r = SdBus().sd_bus_process(peer.bus, nullptr);
    if (r < 0) return base::Fail("dbus: connection to the session bus lost: " + ErrnoText(r));
    if (r > 0) continue;
    if (peer.waiting.Interrupted()) return std::unexpected(InterruptedError(what));
    uint64_t left = UsecUntil(deadline);
    if (left == 0) break;
    r = WaitOn(peer.bus, left, peer.waiting);
    if (r < 0 && r != -EINTR) return base::Fail("dbus: connection to the session bus lost: " + ErrnoText(r));
  }
  if (wait.reply == nullptr) {
    // The call's own limit, or what was left of the request's (an undo).
    const auto waited = std::chrono::duration_cast<milliseconds>(deadline - start);
    return GiveUp(base::Error("dbus: no reply to " + what + " within " + std::to_string(waited.count()) + " ms",
                              base::ErrorKind::kNoAnswer),
                  true);
  }
  Message reply(wait.reply);
  if (SdBus().sd_bus_message_is_method_error(reply.get(), nullptr) > 0) {
    if (SdBus().sd_bus_is_open(peer.bus) <= 0)
      return base::Fail("dbus: connection to the session bus lost: " + ErrnoText(ECONNRESET));
    // The peer's error reply: its text, else its name.
    const sd_bus_error* err = SdBus().sd_bus_message_get_error(reply.get());
    if (err == nullptr || err->name == nullptr) return base::Fail("dbus: " + what + ": error reply");
    return base::Fail(err->message != nullptr && err->message[0] != '\0' ? err->message : err->name);
  }
  return reply;
}

// A method call and its reply; fails at once when the store counts as
// unreachable, unless the request is one that undoes a write.
base::Result<Message> Call(const Peer& peer, const std::string& path, const char* iface, const char* member,
                           const Appender& append = nullptr) {
  if (g_unreachable && !peer.despite_silence) return std::unexpected(*g_unreachable);
  return Exchange(peer, path, iface, member, append);
}

base::Error BadReply(const char* member, int r) {
  return base::Error(std::string("dbus: unexpected reply to ") + member + ": " + ErrnoText(r));
}

// Reads an "ao" at the message's position.
int ReadPaths(sd_bus_message* m, std::vector<std::string>& out) {
  int r = SdBus().sd_bus_message_enter_container(m, 'a', "o");
  if (r < 0) return r;
  const char* p = nullptr;
  while ((r = SdBus().sd_bus_message_read_basic(m, 'o', &p)) > 0) out.emplace_back(p);
  if (r < 0) return r;
  return SdBus().sd_bus_message_exit_container(m);
}

// --- prompts ---------------------------------------------------------------

struct PromptWait {
  bool completed = false;
  std::vector<std::string> paths;  // the result, when it is a list of objects
};

int OnPromptSignal(sd_bus_message* m, void* userdata, sd_bus_error* /*ret_error*/) {
  auto* wait = static_cast<PromptWait*>(userdata);
  if (SdBus().sd_bus_message_is_signal(m, kPromptIface, "Completed") <= 0) return 0;
  wait->completed = true;
  int dismissed = 0;
  if (SdBus().sd_bus_message_read_basic(m, 'b', &dismissed) < 0) return 0;
  char type = 0;
  const char* contents = nullptr;
  if (SdBus().sd_bus_message_peek_type(m, &type, &contents) > 0 && type == 'v' && contents != nullptr &&
      std::strcmp(contents, "ao") == 0 && SdBus().sd_bus_message_enter_container(m, 'v', "ao") > 0) {
    std::vector<std::string> paths;
    if (ReadPaths(m, paths) >= 0) wait->paths = std::move(paths);
  }
  return 0;
}

// Shows the prompt and waits for its Completed signal. Yields whether it
// came in time, and the objects of its result (none when it was dismissed,
// or not answered in time).
base::Result<PromptWait> RunPrompt(const Peer& peer, const std::string& prompt) {
  PromptWait wait;
  const std::string rule = std::string("type='signal',interface='") + kPromptIface + "',path='" + prompt + "'";
  sd_bus_slot* raw_slot = nullptr;
  int r = SdBus().sd_bus_add_match(peer.bus, &raw_slot, rule.c_str(), OnPromptSignal, &wait);
  if (r < 0) return base::Fail("dbus: couldn't watch the prompt " + prompt + ": " + ErrnoText(r));
  Slot slot(raw_slot);  // unsubscribes when the wait ends

  auto shown = Call(peer, prompt, kPromptIface, "Prompt",
                    [](sd_bus_message* m) { return SdBus().sd_bus_message_append_basic(m, 's', ""); });
  if (!shown) return std::unexpected(shown.error());

  const auto deadline = std::min(peer.waiting.end, steady_clock::now() + peer.opts.prompt_timeout);
  while (!wait.completed) {
    r = SdBus().sd_bus_process(peer.bus, nullptr);
    if (r < 0) return base::Fail("dbus: connection to the session bus lost: " + ErrnoText(r));
    if (r > 0) continue;
    if (peer.waiting.Interrupted()) {
      Notify(peer, prompt, kPromptIface, "Dismiss");
      return std::unexpected(InterruptedError("the prompt " + prompt));
    }
    uint64_t left = UsecUntil(deadline);
    if (left == 0) break;
    r = WaitOn(peer.bus, left, peer.waiting);
    if (r < 0 && r != -EINTR) return base::Fail("dbus: connection to the session bus lost: " + ErrnoText(r));
  }
  if (!wait.completed) {
    // Unanswered in time: taken as dismissed. Take the question away too,
    // without waiting for the answer.
    Notify(peer, prompt, kPromptIface, "Dismiss");
    wait.paths.clear();
  }
  return wait;
}

// --- the service's objects -------------------------------------------------

base::Result<> Unlock(const Peer& peer, const std::string& path) {
  auto reply = Call(peer, kServicePath, kServiceIface, "Unlock",
                    [&](sd_bus_message* m) { return SdBus().sd_bus_message_append(m, "ao", 1, path.c_str()); });
  if (!reply) return std::unexpected(reply.error());
  std::vector<std::string> unlocked;
  const char* prompt = nullptr;
  int r = ReadPaths(reply->get(), unlocked);
  if (r >= 0) r = SdBus().sd_bus_message_read_basic(reply->get(), 'o', &prompt);
  if (r < 0) return std::unexpected(BadReply("Unlock", r));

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
  auto reply = Call(peer, kServicePath, kPropertiesIface, "Get", [](sd_bus_message* m) {
    return SdBus().sd_bus_message_append(m, "ss", kServiceIface, "Collections");
  });
  if (!reply) return kDefaultAlias;
  std::vector<std::string> collections;
  if (SdBus().sd_bus_message_enter_container(reply->get(), 'v', "ao") <= 0 || ReadPaths(reply->get(), collections) < 0)
    return kDefaultAlias;
  if (std::find(collections.begin(), collections.end(), kLoginCollection) != collections.end()) return kLoginCollection;
  return kDefaultAlias;
}

// A transfer session for secrets in the clear; closed when it goes out of
// scope, whatever became of the request.
class Session {
 public:
  static base::Result<Session> Open(const Peer& peer) {
    auto reply = Call(peer, kServicePath, kServiceIface, "OpenSession",
                      [](sd_bus_message* m) { return SdBus().sd_bus_message_append(m, "sv", "plain", "s", ""); });
    if (!reply) return std::unexpected(reply.error());
    const char* path = nullptr;
    int r = SdBus().sd_bus_message_skip(reply->get(), "v");
    if (r >= 0) r = SdBus().sd_bus_message_read_basic(reply->get(), 'o', &path);
    if (r < 0) return std::unexpected(BadReply("OpenSession", r));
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

int AppendAttributes(sd_bus_message* m, const std::string& service, const std::string& user) {
  return SdBus().sd_bus_message_append(m, "a{ss}", 2, "username", user.c_str(), "service", service.c_str());
}

// The items (service, user) of the collection in use, which is unlocked
// first.
base::Result<std::vector<std::string>> FindItems(const Peer& peer, const std::string& service,
                                                 const std::string& user) {
  const std::string collection = ChooseCollection(peer);
  if (auto r = Unlock(peer, collection); !r) return std::unexpected(r.error());
  auto found = Call(peer, collection, kCollectionIface, "SearchItems",
                    [&](sd_bus_message* m) { return AppendAttributes(m, service, user); });
  if (!found) return std::unexpected(found.error());
  std::vector<std::string> items;
  if (int r = ReadPaths(found->get(), items); r < 0) return std::unexpected(BadReply("SearchItems", r));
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

  auto secret = Call(peer, item, kItemIface, "GetSecret", [&](sd_bus_message* m) {
    return SdBus().sd_bus_message_append_basic(m, 'o', session->path().c_str());
  });
  if (!secret) return std::unexpected(secret.error());
  sd_bus_message* m = secret->get();
  const void* value = nullptr;
  size_t size = 0;
  int r = SdBus().sd_bus_message_enter_container(m, 'r', "oayays");
  if (r >= 0) r = SdBus().sd_bus_message_skip(m, "oay");
  if (r >= 0) r = SdBus().sd_bus_message_read_array(m, 'y', &value, &size);
  if (r < 0) return std::unexpected(BadReply("GetSecret", r));
  return std::string(static_cast<const char*>(value), size);
}

base::Result<> SetLocked(const Peer& peer, const std::string& service, const std::string& user,
                         const std::string& text) {
  auto session = Session::Open(peer);
  if (!session) return std::unexpected(session.error());
  const std::string collection = ChooseCollection(peer);
  if (auto r = Unlock(peer, collection); !r) return std::unexpected(r.error());

  const std::string label = "Password for '" + user + "' on '" + service + "'";
  auto created = Call(peer, collection, kCollectionIface, "CreateItem", [&](sd_bus_message* m) {
    int r = SdBus().sd_bus_message_append(m, "a{sv}", 2,                                            //
                                          "org.freedesktop.Secret.Item.Label", "s", label.c_str(),  //
                                          "org.freedesktop.Secret.Item.Attributes", "a{ss}", 2,     //
                                          "username", user.c_str(), "service", service.c_str());
    if (r >= 0) r = SdBus().sd_bus_message_open_container(m, 'r', "oayays");
    if (r >= 0) r = SdBus().sd_bus_message_append_basic(m, 'o', session->path().c_str());
    if (r >= 0) r = SdBus().sd_bus_message_append_array(m, 'y', "", 0);
    if (r >= 0) r = SdBus().sd_bus_message_append_array(m, 'y', text.data(), text.size());
    if (r >= 0) r = SdBus().sd_bus_message_append_basic(m, 's', "text/plain; charset=utf8");
    if (r >= 0) r = SdBus().sd_bus_message_close_container(m);
    if (r >= 0) r = SdBus().sd_bus_message_append(m, "b", 1);
    return r;
  });
  if (!created) return std::unexpected(created.error());
  const char* prompt = nullptr;
  int r = SdBus().sd_bus_message_skip(created->get(), "o");
  if (r >= 0) r = SdBus().sd_bus_message_read_basic(created->get(), 'o', &prompt);
  if (r < 0) return std::unexpected(BadReply("CreateItem", r));
  if (std::strcmp(prompt, kNoPrompt) != 0) {
    auto shown = RunPrompt(peer, prompt);
    if (!shown) return std::unexpected(shown.error());
    if (!shown->completed)
      return GiveUp(base::Error("dbus: no answer to the prompt " + std::string(prompt) + " within " +
                                std::to_string(peer.opts.prompt_timeout.count()) + " ms"),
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
    const char* prompt = nullptr;
    if (int r = SdBus().sd_bus_message_read_basic(deleted->get(), 'o', &prompt); r < 0)
      return std::unexpected(BadReply("Delete", r));
    if (std::strcmp(prompt, kNoPrompt) != 0) {
      auto shown = RunPrompt(peer, prompt);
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
