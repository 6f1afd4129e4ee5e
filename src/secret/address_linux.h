// Finding the session bus and the life of a bus started for the process
// (address_linux.cpp), for the D-Bus client of the Secret Service store
// (dbus_client_linux.cpp).
#pragma once

#include <string>

#include "base/error.h"
#include "secret/secret.h"

namespace secret::detail {

// The address of the session bus, searched in this order: the variable
// DBUS_SESSION_BUS_ADDRESS (unless empty or "autolaunch:"), the socket
// <runtime_root>/<euid>/bus, the file <runtime_root>/<euid>/dbus-session,
// and last a bus started with dbus-launch. A bus started that way serves
// this process alone: later searches reuse it, and EndLaunchedBus ends it.
// The caller serialises calls.
base::Result<std::string> SessionBusAddress(const Options& opts);

// Ends the bus daemon SessionBusAddress started, if any, and waits (bounded)
// until it is gone. Async-signal-safe; does nothing in a forked child.
void EndLaunchedBus();

// Forgets the launched bus after EndLaunchedBus and restores the signal
// dispositions that were replaced when it was started. The caller serialises
// calls.
void ForgetLaunchedBus();

// The value of a D-Bus address key with the bytes outside the always-allowed
// set written as %XX.
std::string EscapeAddressValue(const std::string& value);

}  // namespace secret::detail
