/*
 * Runs a dbus-daemon out of a test's directory and questions it over libdbus. Start writes the
 * configuration, launches the daemon and waits for the address it prints; that address is what
 * BusProbe connects to and what SessionEnv passes on to other programs. Both probe questions go
 * through Ask, which blocks for the reply and hands over a message that its caller must unref.
 */
#include "support/bus.h"

#include <dbus/dbus.h>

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
  // With --nofork the daemon stays the very process started here, so daemon_ holds the bus itself
  // and not a parent that has already exited.
  bus->daemon_ =
      Process::Start({{"/usr/bin/dbus-daemon", "--config-file=" + (dir / "bus.conf"), "--nofork", "--print-address"},
                      {"PATH=/usr/bin:/bin", "HOME=" + dir.path()},
                      "",
                      false,
                      dir / "bus.log"});
  // The daemon prints its address once it is listening, so a line read here also means that
  // clients can connect. A process that was not started counts as no line.
  auto line = bus->daemon_ ? bus->daemon_->ReadLine(20s) : std::nullopt;
  if (!line || line->empty()) return base::Fail("dbus-daemon didn't start");
  bus->address_ = *line;
  bus->socket_ = dir / "bus";
  return bus;
}

BusProbe::BusProbe(const std::string& address) {
  DBusError err;
  dbus_error_init(&err);
  // A private connection is not shared through libdbus, so the probe may close it, and must do so
  // before dropping the last reference.
  bus_ = dbus_connection_open_private(address.c_str(), &err);
  dbus_error_free(&err);
  if (bus_ == nullptr) return;
  dbus_connection_set_exit_on_disconnect(bus_, false);
  // Registering sends the Hello call that the bus demands before other messages. On failure bus_
  // goes back to null, the state that the questions and the destructor test for.
  if (!dbus_bus_register(bus_, nullptr)) {
    dbus_connection_close(bus_);
    dbus_connection_unref(bus_);
    bus_ = nullptr;
  }
}

BusProbe::~BusProbe() {
  if (bus_ == nullptr) return;
  dbus_connection_close(bus_);
  dbus_connection_unref(bus_);
}

namespace {

// The reply to a call, or null; within 20 s.
DBusMessage* Ask(DBusConnection* bus, const char* dest, const char* path, const char* iface, const char* member,
                 const char* arg1, const char* arg2 = nullptr) {
  DBusMessage* call = dbus_message_new_method_call(dest, path, iface, member);
  if (call == nullptr) return nullptr;
  dbus_message_append_args(call, DBUS_TYPE_STRING, &arg1, DBUS_TYPE_INVALID);
  if (arg2 != nullptr) dbus_message_append_args(call, DBUS_TYPE_STRING, &arg2, DBUS_TYPE_INVALID);
  DBusError err;
  dbus_error_init(&err);
  // An error reply and a timeout both come back as null, so callers can't tell them apart.
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 20000, &err);
  dbus_error_free(&err);
  dbus_message_unref(call);
  return reply;
}

}  // namespace

bool BusProbe::HasOwner(const char* name) {
  if (bus_ == nullptr) return false;
  DBusMessage* reply =
      Ask(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", name);
  // Stays false when there is no reply or the reply holds no boolean.
  dbus_bool_t has = false;
  if (reply != nullptr) {
    dbus_message_get_args(reply, nullptr, DBUS_TYPE_BOOLEAN, &has, DBUS_TYPE_INVALID);
    dbus_message_unref(reply);
  }
  return has != 0;
}

std::vector<std::string> BusProbe::Collections() {
  std::vector<std::string> out;
  if (bus_ == nullptr) return out;
  DBusMessage* reply = Ask(bus_, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                           "org.freedesktop.DBus.Properties", "Get", "org.freedesktop.Secret.Service", "Collections");
  if (reply == nullptr) return out;
  DBusMessageIter it, value, paths;
  // The property arrives as a variant around an array of object paths, hence two steps inward. An
  // empty array ends the loop at once.
  if (dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
    dbus_message_iter_recurse(&it, &value);
    if (dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_ARRAY) {
      dbus_message_iter_recurse(&value, &paths);
      while (dbus_message_iter_get_arg_type(&paths) == DBUS_TYPE_OBJECT_PATH) {
        // The pointer leads into the reply's own memory, so the path is copied before the unref
        // below.
        const char* path = nullptr;
        dbus_message_iter_get_basic(&paths, &path);
        out.emplace_back(path);
        dbus_message_iter_next(&paths);
      }
    }
  }
  dbus_message_unref(reply);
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
