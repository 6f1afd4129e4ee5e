// The OS secret store: the freedesktop Secret Service on the D-Bus session
// bus. Items are identified by the attributes "service" and "username" and
// hold one UTF-8 secret.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"

namespace secret {

using Getenv = std::function<std::optional<std::string>(const std::string&)>;

struct Options {
  Getenv getenv;  // for DBUS_SESSION_BUS_ADDRESS; unset: the process environment
  std::chrono::milliseconds call_timeout{25'000};
  std::chrono::milliseconds prompt_timeout{300'000};
};

// Reads the secret of the item (service, user). Fails with a not-found
// error when there is no such item.
base::Result<std::string> Get(const Options& opts, const std::string& service, const std::string& user);

// Creates or replaces the item (service, user) with the secret.
base::Result<> Set(const Options& opts, const std::string& service, const std::string& user,
                   const std::string& secret);

// Closes the process's connection and ends a bus daemon that was started for
// this process. Safe to call more than once; also runs at exit.
void Shutdown();

}  // namespace secret
