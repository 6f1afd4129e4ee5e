/*
 * Loads libdbus at most once per process and hands out its functions as a table. State() holds the
 * single outcome, and both DBus() and DBusLoaded() read it, so whichever runs first triggers the
 * load and the other sees the same result. A failure is kept like a success and is not retried.
 * DBus() has no way to report it, which is why DBusLoaded() has to be asked first.
 */
#include "secret/dbus_api.h"

#include "base/dynload.h"
#include "base/runtime_libraries.h"

namespace secret::detail {

namespace {

// Runs as LoadLibrary's callback. The lines follow the members of DBusApi one for one and in the
// same order, which makes a forgotten one easy to spot.
void Bind(base::Binder& bind, DBusApi& api) {
  CVL_BIND(bind, api, dbus_error_init);
  CVL_BIND(bind, api, dbus_error_free);
  CVL_BIND(bind, api, dbus_connection_open_private);
  CVL_BIND(bind, api, dbus_connection_close);
  CVL_BIND(bind, api, dbus_connection_unref);
  CVL_BIND(bind, api, dbus_connection_get_is_connected);
  CVL_BIND(bind, api, dbus_connection_set_exit_on_disconnect);
  CVL_BIND(bind, api, dbus_connection_read_write);
  CVL_BIND(bind, api, dbus_connection_dispatch);
  CVL_BIND(bind, api, dbus_connection_send);
  CVL_BIND(bind, api, dbus_connection_send_with_reply);
  CVL_BIND(bind, api, dbus_connection_flush);
  CVL_BIND(bind, api, dbus_connection_add_filter);
  CVL_BIND(bind, api, dbus_connection_remove_filter);
  CVL_BIND(bind, api, dbus_pending_call_get_completed);
  CVL_BIND(bind, api, dbus_pending_call_steal_reply);
  CVL_BIND(bind, api, dbus_pending_call_cancel);
  CVL_BIND(bind, api, dbus_pending_call_unref);
  CVL_BIND(bind, api, dbus_message_new_method_call);
  CVL_BIND(bind, api, dbus_message_unref);
  CVL_BIND(bind, api, dbus_message_set_no_reply);
  CVL_BIND(bind, api, dbus_message_get_type);
  CVL_BIND(bind, api, dbus_message_get_error_name);
  CVL_BIND(bind, api, dbus_message_get_path);
  CVL_BIND(bind, api, dbus_message_is_signal);
  CVL_BIND(bind, api, dbus_message_iter_init);
  CVL_BIND(bind, api, dbus_message_iter_init_append);
  CVL_BIND(bind, api, dbus_message_iter_append_basic);
  CVL_BIND(bind, api, dbus_message_iter_append_fixed_array);
  CVL_BIND(bind, api, dbus_message_iter_open_container);
  CVL_BIND(bind, api, dbus_message_iter_close_container);
  CVL_BIND(bind, api, dbus_message_iter_get_arg_type);
  CVL_BIND(bind, api, dbus_message_iter_get_element_type);
  CVL_BIND(bind, api, dbus_message_iter_recurse);
  CVL_BIND(bind, api, dbus_message_iter_next);
  CVL_BIND(bind, api, dbus_message_iter_get_basic);
  CVL_BIND(bind, api, dbus_message_iter_get_fixed_array);
}

const base::Result<DBusApi>& State() {
  // A local static is initialised once even when threads race to the first call; the others wait
  // for it.
  static const auto loaded = base::LoadLibrary<DBusApi>(base::libraries::kDbus, Bind);
  return loaded;
}

}  // namespace

const DBusApi& DBus() {
  // Static because the function returns a reference, which must outlive the call even when the
  // load failed.
  static const DBusApi none;
  return State() ? *State() : none;
}

base::Result<> DBusLoaded() {
  if (!State()) return std::unexpected(State().error());
  return {};
}

}  // namespace secret::detail
