#include "support/bus.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdlib>

namespace testsupport {

using namespace std::chrono_literals;

base::Result<std::unique_ptr<PrivateBus>> PrivateBus::Start(const TempDir& dir) {
  WriteFile(dir / "bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:path=" +
                (dir / "bus") +
                "</listen>\n"
                "  <auth>EXTERNAL</auth>\n"
                "  <policy context=\"default\">\n"
                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                "    <allow eavesdrop=\"true\"/>\n"
                "    <allow own=\"*\"/>\n"
                "  </policy>\n"
                "</busconfig>\n");
  auto bus = std::unique_ptr<PrivateBus>(new PrivateBus());
  bus->daemon_ =
      Process::Start({{"/usr/bin/dbus-daemon", "--config-file=" + (dir / "bus.conf"), "--nofork", "--print-address"},
                      {"PATH=/usr/bin:/bin", "HOME=" + dir.path()},
                      "",
                      false,
                      dir / "bus.log"});
  auto line = bus->daemon_ ? bus->daemon_->ReadLine(20s) : std::nullopt;
  if (!line || line->empty()) return base::Fail("dbus-daemon didn't start");
  bus->address_ = *line;
  bus->socket_ = dir / "bus";
  return bus;
}

BusProbe::BusProbe(const std::string& address) {
  if (sd_bus_new(&bus_) < 0) return;
  if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0) {
    bus_ = sd_bus_close_unref(bus_);
  }
}

BusProbe::~BusProbe() { sd_bus_close_unref(bus_); }

bool BusProbe::HasOwner(const char* name) {
  if (bus_ == nullptr) return false;
  sd_bus_error err{};
  sd_bus_message* reply = nullptr;
  int has = 0;
  int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "NameHasOwner", &err, &reply, "s", name);
  if (r >= 0) sd_bus_message_read(reply, "b", &has);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&err);
  return has != 0;
}

std::vector<std::string> BusProbe::Collections() {
  std::vector<std::string> out;
  if (bus_ == nullptr) return out;
  sd_bus_error err{};
  sd_bus_message* reply = nullptr;
  // Object paths, read one by one: sd_bus_get_property_strv takes only an
  // array of strings before libsystemd 248. The reply comes positioned
  // inside its variant.
  if (sd_bus_get_property(bus_, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                          "Collections", &err, &reply, "ao") >= 0 &&
      sd_bus_message_enter_container(reply, 'a', "o") > 0) {
    const char* path = nullptr;
    while (sd_bus_message_read_basic(reply, 'o', &path) > 0) out.emplace_back(path);
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&err);
  return out;
}

std::vector<std::string> SessionEnv(const TempDir& dir, const std::string& address) {
  return {"PATH=/usr/bin:/bin",
          "HOME=" + (dir / "home"),
          "XDG_RUNTIME_DIR=" + (dir / "run"),
          "XDG_DATA_HOME=" + (dir / "home/data"),
          "XDG_CONFIG_HOME=" + (dir / "home/config"),
          "XDG_CACHE_HOME=" + (dir / "home/cache"),
          "DBUS_SESSION_BUS_ADDRESS=" + address};
}

}  // namespace testsupport
