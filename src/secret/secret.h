// The OS secret store: the freedesktop Secret Service on the D-Bus session
// bus. Items are identified by the attributes "service" and "username" and
// hold one UTF-8 secret.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/env.h"
#include "base/error.h"

namespace secret {

using Getenv = base::Getenv;

struct Options {
  // For DBUS_SESSION_BUS_ADDRESS, and PATH when dbus-launch is looked for.
  Getenv getenv = base::ProcessEnv();
  // The directory of the per-user runtime directories: the session bus is
  // looked for at <runtime_root>/<euid>/bus and <runtime_root>/<euid>/dbus-session.
  std::string runtime_root = "/run/user";
  std::chrono::milliseconds call_timeout{25'000};    // each D-Bus method call
  std::chrono::milliseconds prompt_timeout{300'000};  // the wait for a prompt's answer
};

// The message of the error Get fails with when there is no such item.
inline constexpr const char kNotFound[] = "secret not found in keyring";

// Once a call to the store went unanswered within Options.call_timeout, a
// prompt within Options.prompt_timeout, or a prompt left the object to be
// unlocked locked, the store counts as unreachable: every later Get and Set
// of the process fails at once with the error of that failure.

// Reads the secret of the item (service, user). Fails with the error
// message kNotFound when there is no such item.
base::Result<std::string> Get(const Options& opts, const std::string& service, const std::string& user);

// Creates or replaces the item (service, user) with the secret.
base::Result<> Set(const Options& opts, const std::string& service, const std::string& user,
                   const std::string& secret);

// Whether the store can hold the secret as the item (service, user): fails
// as Set would for a secret too large for it, before anything is written.
base::Result<> Fits(const std::string& service, const std::string& user, const std::string& secret);

// Removes the item (service, user); when there is none, nothing happens.
base::Result<> Remove(const Options& opts, const std::string& service, const std::string& user);

// Closes the process's connection, ends a bus daemon that was started for
// this process and forgets that the store was unreachable. Safe to call more
// than once; also runs at exit.
void Shutdown();

}  // namespace secret
