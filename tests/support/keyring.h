// Secret services on a private bus, each in a temporary directory of its
// own that goes with it, started by tests/support/secret_session.py (the
// launcher the Python suites use too):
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
#include "support/process.h"

namespace testsupport {

// The environment of a session program on the bus at `address`: PATH, HOME
// and the XDG directories all below `dir` (home, run, home/data, ...), as
// secret_session.py lays them out, and DBUS_SESSION_BUS_ADDRESS last.
std::vector<std::string> SessionEnv(const TempDir& dir, const std::string& address);

// The login collection, which the daemon offers once it is up.
inline constexpr char kLoginCollection[] = "/org/freedesktop/secrets/collection/login";

// The launcher of a bus and its store, and the bus's address; the launcher
// ends both when it goes.
struct SecretSession {
  SecretSession() = default;
  SecretSession(SecretSession&&) = default;
  SecretSession& operator=(SecretSession&&) = default;
  ~SecretSession();
  std::unique_ptr<Process> launcher;
  std::string address;
};

class Keyring {
 public:
  // Starts the bus and the daemon and waits (bounded) for the login
  // collection.
  static base::Result<std::unique_ptr<Keyring>> Start();

  const std::string& address() const { return session_.address; }
  std::string runtime_dir() const { return dir_ / "runtime"; }

  // secret-tool with these arguments, in the daemon's session.
  Finished SecretTool(std::vector<std::string> args, const std::string& input = "") const;

 private:
  Keyring() = default;
  TempDir dir_{"cvl-keyring"};  // destroyed last
  SecretSession session_;
};

class FakeSecretService {
 public:
  // `script` is the JSON text of the service's script.
  static base::Result<std::unique_ptr<FakeSecretService>> Start(const std::string& script);

  const std::string& address() const { return session_.address; }
  std::string socket() const { return dir_ / "bus"; }
  std::string runtime_dir() const { return dir_ / "runtime"; }

  // One "<member> <path> <arguments>" line per call received, in order.
  std::vector<std::string> Calls() const;
  // Its items as they are now: the JSON object of "<service>/<username>"
  // to secret, with the keys in order.
  std::string Items() const;

 private:
  FakeSecretService() = default;
  TempDir dir_{"cvl-fake-secrets"};
  SecretSession session_;
};

}  // namespace testsupport
