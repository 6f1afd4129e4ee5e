/*
 * Runs a secret store on a session bus of its own, either a keyring or a fake that follows a
 * script, for tests to talk to. Both Start methods prepare a directory and call StartSession,
 * which launches the helper and takes the bus address from its first line of output. The session
 * member then keeps the helper running until it is destroyed.
 */
#include "support/keyring.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>

namespace testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Starts tests/support/secret_session.py in `dir` with `args` (the store
// and its files): the one launcher of the bus and the store, which the
// Python suites use too. Its stdin stays open for as long as it is to run.
base::Result<SecretSession> StartSession(const TempDir& dir, std::vector<std::string> args) {
  std::vector<std::string> argv = {"/usr/bin/python3", SupportDir() + "/secret_session.py", dir.path()};
  argv.insert(argv.end(), args.begin(), args.end());
  SecretSession session;
  session.launcher = Process::Start(
      {argv, {"PATH=/usr/bin:/bin", "HOME=" + dir.path(), "PYTHONDONTWRITEBYTECODE=1"}, "", true, dir / "session.log"});
  // No launcher, no line within 40 seconds and an empty line all count as a failed start, and the
  // error carries the session's log.
  auto line = session.launcher ? session.launcher->ReadLine(40s) : std::nullopt;
  if (!line || line->empty()) return base::Fail("the secret session didn't start: " + ReadFile(dir / "session.log"));
  session.address = *line;
  return session;
}

}  // namespace

// Nothing is taken from the caller's own environment: the home, data and bus all belong to the
// test.
std::vector<std::string> SessionEnv(const TempDir& dir, const std::string& address) {
  return {"PATH=/usr/bin:/bin",
          "HOME=" + (dir / "home"),
          "XDG_RUNTIME_DIR=" + (dir / "run"),
          "XDG_DATA_HOME=" + (dir / "home/data"),
          "XDG_CONFIG_HOME=" + (dir / "home/config"),
          "XDG_CACHE_HOME=" + (dir / "home/cache"),
          "DBUS_SESSION_BUS_ADDRESS=" + address};
}

SecretSession::~SecretSession() {
  if (launcher) launcher->CloseStdin();  // it ends the bus and the store, then itself
  // Waits up to 20 seconds for the orderly end, and sends SIGTERM only if that doesn't come.
  if (launcher && !launcher->Wait(20s)) launcher->Stop(SIGTERM);
}

base::Result<std::unique_ptr<Keyring>> Keyring::Start() {
  auto k = std::unique_ptr<Keyring>(new Keyring());
  fs::create_directories(k->dir_ / "runtime");
  auto session = StartSession(k->dir_, {"keyring"});
  if (!session) return std::unexpected(session.error());
  k->session_ = std::move(*session);
  return k;
}

Finished Keyring::SecretTool(std::vector<std::string> args, const std::string& input) const {
  // secret-tool gets the session's bus address through SessionEnv, so it reaches this store.
  args.insert(args.begin(), "/usr/bin/secret-tool");
  return Run(std::move(args), SessionEnv(dir_, address()), input);
}

base::Result<std::unique_ptr<FakeSecretService>> FakeSecretService::Start(const std::string& script) {
  auto f = std::unique_ptr<FakeSecretService>(new FakeSecretService());
  fs::create_directories(f->dir_ / "runtime");
  // Both files are written before the session starts, as their paths are passed to it.
  WriteFile(f->dir_ / "script.json", script);
  WriteFile(f->dir_ / "calls.log", "");
  auto session = StartSession(f->dir_, {"fake", f->dir_ / "script.json", f->dir_ / "calls.log"});
  if (!session) return std::unexpected(session.error());
  f->session_ = std::move(*session);
  return f;
}

// Reads the log afresh each time, so the result covers what has been logged up to now, one entry
// per line.
std::vector<std::string> FakeSecretService::Calls() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(dir_ / "calls.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string FakeSecretService::Items() const { return ReadFile(dir_ / "calls.log.items"); }

}  // namespace testsupport
