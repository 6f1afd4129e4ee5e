// A private D-Bus session bus for tests, and a client that asks it things.
//
//   testsupport::TempDir dir("cvl-bus");
//   auto bus = testsupport::PrivateBus::Start(dir);   // Result<unique_ptr>
//   ASSERT_TRUE(bus) << bus.error().message;
//   testsupport::BusProbe probe((*bus)->address());
//   probe.HasOwner("org.example.Name");
//
// The daemon is ended when the PrivateBus goes; the directory must outlive it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "support/process.h"

struct DBusConnection;

namespace testsupport {

// A dbus-daemon of its own, listening on <dir>/bus, with no activatable
// services and a policy that lets anyone own any name. Its log is
// <dir>/bus.log.
class PrivateBus {
 public:
  static base::Result<std::unique_ptr<PrivateBus>> Start(const TempDir& dir);

  const std::string& address() const { return address_; }  // as the daemon printed it
  const std::string& socket() const { return socket_; }

 private:
  PrivateBus() = default;
  std::unique_ptr<Process> daemon_;
  std::string address_, socket_;
};

// A connection from the test's own side, for questions about the bus. Each
// question answers "no" or nothing when the connection failed.
class BusProbe {
 public:
  explicit BusProbe(const std::string& address);
  ~BusProbe();
  BusProbe(const BusProbe&) = delete;
  BusProbe& operator=(const BusProbe&) = delete;

  bool HasOwner(const char* name);
  // The Collections property of the secret service.
  std::vector<std::string> Collections();

 private:
  DBusConnection* bus_ = nullptr;
};

// The environment of a session program on the bus at `address`: PATH, HOME
// and the XDG directories all below `dir` (home, run, home/data, ...), and
// DBUS_SESSION_BUS_ADDRESS last.
std::vector<std::string> SessionEnv(const TempDir& dir, const std::string& address);

}  // namespace testsupport
