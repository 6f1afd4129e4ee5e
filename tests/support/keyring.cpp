#include "support/keyring.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>

namespace testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

base::Result<std::unique_ptr<Keyring>> Keyring::Start() {
  auto k = std::unique_ptr<Keyring>(new Keyring());
  for (const char* d : {"home", "run", "runtime"}) fs::create_directories(k->dir_ / d);
  ::chmod((k->dir_ / "run").c_str(), 0700);
  auto bus = PrivateBus::Start(k->dir_);
  if (!bus) return std::unexpected(bus.error());
  k->bus_ = std::move(*bus);
  k->daemon_ = Process::Start({{"/usr/bin/gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"},
                               SessionEnv(k->dir_, k->bus_->address()),
                               k->dir_ / "keyring.log",
                               true});
  if (!k->daemon_) return base::Fail("gnome-keyring-daemon didn't start");
  k->daemon_->Write("testpass");
  k->daemon_->CloseStdin();
  BusProbe probe(k->bus_->address());
  bool up = WaitUntil(
      [&] {
        if (!probe.HasOwner("org.freedesktop.secrets")) return false;
        auto c = probe.Collections();
        return std::find(c.begin(), c.end(), kLoginCollection) != c.end();
      },
      30s);
  if (!up)
    return base::Fail("gnome-keyring-daemon didn't offer its login collection: " + ReadFile(k->dir_ / "keyring.log"));
  return k;
}

Finished Keyring::SecretTool(std::vector<std::string> args, const std::string& input) const {
  args.insert(args.begin(), "/usr/bin/secret-tool");
  return Run(std::move(args), SessionEnv(dir_, bus_->address()), input);
}

base::Result<std::unique_ptr<FakeSecretService>> FakeSecretService::Start(const std::string& script) {
  auto f = std::unique_ptr<FakeSecretService>(new FakeSecretService());
  fs::create_directories(f->dir_ / "runtime");
  auto bus = PrivateBus::Start(f->dir_);
  if (!bus) return std::unexpected(bus.error());
  f->bus_ = std::move(*bus);
  WriteFile(f->dir_ / "script.json", script);
  WriteFile(f->dir_ / "calls.log", "");
  f->service_ = Process::Start({{"/usr/bin/python3", SupportDir() + "/fake_secret_service.py", f->bus_->address(),
                                 f->dir_ / "script.json", f->dir_ / "calls.log"},
                                {"PATH=/usr/bin:/bin", "HOME=" + f->dir_.path(), "PYTHONDONTWRITEBYTECODE=1"},
                                "",
                                false,
                                f->dir_ / "fake.log"});
  auto line = f->service_ ? f->service_->ReadLine(20s) : std::nullopt;
  if (line != "ready") return base::Fail("the fake secret service didn't start: " + ReadFile(f->dir_ / "fake.log"));
  return f;
}

std::vector<std::string> FakeSecretService::Calls() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(dir_ / "calls.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string FakeSecretService::Items() const { return ReadFile(dir_ / "calls.log.items"); }

}  // namespace testsupport
