// Secret services on a private bus, each in a temporary directory of its
// own that goes with it:
//
//   Keyring             gnome-keyring-daemon, its login keyring unlocked
//   FakeSecretService   fake_secret_service.py, answering as its script says
//                       (see the top of that file) and logging each call
//
// A client under test finds either through address() alone, and keeps its
// own runtime files in runtime_dir(), which starts empty.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "support/bus.h"
#include "support/process.h"

namespace testsupport {

// The login collection, which the daemon offers once it is up.
inline constexpr char kLoginCollection[] = "/org/freedesktop/secrets/collection/login";

class Keyring {
 public:
  // Starts the bus and the daemon and waits (bounded) for the login
  // collection.
  static base::Result<std::unique_ptr<Keyring>> Start();

  const std::string& address() const { return bus_->address(); }
  std::string runtime_dir() const { return dir_ / "runtime"; }

  // secret-tool with these arguments, in the daemon's session.
  Finished SecretTool(std::vector<std::string> args, const std::string& input = "") const;

 private:
  Keyring() = default;
  TempDir dir_{"cvl-keyring"};  // destroyed last
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<Process> daemon_;  // ended first
};

class FakeSecretService {
 public:
  // `script` is the JSON text of the service's script.
  static base::Result<std::unique_ptr<FakeSecretService>> Start(const std::string& script);

  const std::string& address() const { return bus_->address(); }
  const std::string& socket() const { return bus_->socket(); }
  std::string runtime_dir() const { return dir_ / "runtime"; }

  // One "<member> <path> <arguments>" line per call received, in order.
  std::vector<std::string> Calls() const;
  // Its items as they are now: the JSON object of "<service>/<username>"
  // to secret, with the keys in order.
  std::string Items() const;

 private:
  FakeSecretService() = default;
  TempDir dir_{"cvl-fake-secrets"};
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<Process> service_;
};

}  // namespace testsupport
