// The OS secret store: the freedesktop Secret Service on the D-Bus session
// bus on Linux (secret_linux.cpp), the Credential Manager on Windows
// (secret_windows.cpp). Items are identified by a service and a user name
// and hold one UTF-8 secret.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/env.h"
#include "base/error.h"

namespace secret {

using Getenv = base::Getenv;

struct Options {
  // The Secret Service's settings (the Credential Manager needs none).
  // For DBUS_SESSION_BUS_ADDRESS, and PATH when dbus-launch is looked for.
  Getenv getenv = base::ProcessEnv();
  // The directory of the per-user runtime directories: the session bus is
  // looked for at <runtime_root>/<euid>/bus and <runtime_root>/<euid>/dbus-session.
  std::string runtime_root = "/run/user";
  std::chrono::milliseconds call_timeout{25'000};     // each D-Bus method call
  std::chrono::milliseconds prompt_timeout{300'000};  // the wait for a prompt's answer
  std::chrono::milliseconds undo_timeout{5'000};      // all of one PutBack
};

// The message of the error Get fails with when there is no such item; its
// kind is base::ErrorKind::kNotFound.
inline constexpr const char kNotFound[] = "secret not found in keyring";

// What the rest of the program needs of a secret store, one implementation
// per operating system; credential code takes a Store, so tests can pass a
// store of their own.
class Store {
 public:
  virtual ~Store() = default;
  // The secret of the item (service, user); fails with the message
  // kNotFound, of the kind kNotFound, when there is no such item.
  virtual base::Result<std::string> Get(const std::string& service, const std::string& user) = 0;
  // Creates or replaces the item (service, user). An error of the kind
  // kRefused says the item was not written; any other leaves it open.
  virtual base::Result<> Set(const std::string& service, const std::string& user, const std::string& secret) = 0;
  // Removes the item (service, user); none is no error.
  virtual base::Result<> Remove(const std::string& service, const std::string& user) = 0;
  // Puts the item (service, user) back as it was before a write of this
  // run: holding `previous`, or removed when there was none. For undoing
  // half of a change: the Secret Service tries it also after it stopped
  // answering or an interrupt came, within Options.undo_timeout of its own,
  // and writes only where the item differs.
  virtual base::Result<> PutBack(const std::string& service, const std::string& user,
                                 const std::optional<std::string>& previous) {
    return previous ? Set(service, user, *previous) : Remove(service, user);
  }
  // Whether Set could store `secret` as the item: the error Set would give
  // for a secret too large for the store, before anything is written.
  virtual base::Result<> Fits(const std::string& service, const std::string& user, const std::string& secret) = 0;
};

// The operating system's store, reached with `opts`: the Secret Service on
// Linux, the Credential Manager on Windows.
//
// Secret Service: once a call went unanswered within Options.call_timeout, a
// prompt within Options.prompt_timeout, or a prompt left the object to be
// unlocked locked, the store counts as unreachable: every later call of the
// process fails at once with the error of that failure.
std::unique_ptr<Store> SystemStore(Options opts);

// Closes the process's connection, ends a bus daemon that was started for
// this process and forgets that the store was unreachable. Safe to call more
// than once; also runs at exit.
void Shutdown();

}  // namespace secret
