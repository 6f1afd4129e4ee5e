// libdbus, opened when the secret store is first used. Its functions are
// called through the table: DBus().dbus_connection_open_private(...). Every
// function bound is in libdbus 1.12 (RHEL 8's).
#pragma once

#include <dbus/dbus.h>

#include "base/error.h"

namespace secret::detail {

// Each member takes its type by decltype from the declaration in dbus.h, so the compiler checks a
// call through the table like a direct one. The operand of decltype is not evaluated, so naming a
// function here does not make the program link against libdbus. A member added here needs its line
// in Bind (dbus_api_linux.cpp) too, or it stays null and calling it is undefined.
struct DBusApi {
  decltype(&::dbus_error_init) dbus_error_init = nullptr;
  decltype(&::dbus_error_free) dbus_error_free = nullptr;
  // A private connection belongs to its opener, who must close it before dropping the last
  // reference.
  decltype(&::dbus_connection_open_private) dbus_connection_open_private = nullptr;
  decltype(&::dbus_connection_close) dbus_connection_close = nullptr;
  decltype(&::dbus_connection_unref) dbus_connection_unref = nullptr;
  decltype(&::dbus_connection_get_is_connected) dbus_connection_get_is_connected = nullptr;
  decltype(&::dbus_connection_set_exit_on_disconnect) dbus_connection_set_exit_on_disconnect = nullptr;
  decltype(&::dbus_connection_read_write) dbus_connection_read_write = nullptr;
  decltype(&::dbus_connection_dispatch) dbus_connection_dispatch = nullptr;
  decltype(&::dbus_connection_send) dbus_connection_send = nullptr;
  // Reports failure only when memory runs out. On a connection already lost it succeeds but leaves
  // the pending call null, so callers test both.
  decltype(&::dbus_connection_send_with_reply) dbus_connection_send_with_reply = nullptr;
  decltype(&::dbus_connection_flush) dbus_connection_flush = nullptr;
  decltype(&::dbus_connection_add_filter) dbus_connection_add_filter = nullptr;
  decltype(&::dbus_connection_remove_filter) dbus_connection_remove_filter = nullptr;
  decltype(&::dbus_pending_call_get_completed) dbus_pending_call_get_completed = nullptr;
  // Passes the reply's reference to the caller, who must unref it; valid only once the call has
  // completed.
  decltype(&::dbus_pending_call_steal_reply) dbus_pending_call_steal_reply = nullptr;
  decltype(&::dbus_pending_call_cancel) dbus_pending_call_cancel = nullptr;
  decltype(&::dbus_pending_call_unref) dbus_pending_call_unref = nullptr;
  decltype(&::dbus_message_new_method_call) dbus_message_new_method_call = nullptr;
  decltype(&::dbus_message_unref) dbus_message_unref = nullptr;
  decltype(&::dbus_message_set_no_reply) dbus_message_set_no_reply = nullptr;
  decltype(&::dbus_message_get_type) dbus_message_get_type = nullptr;
  decltype(&::dbus_message_get_error_name) dbus_message_get_error_name = nullptr;
  decltype(&::dbus_message_get_path) dbus_message_get_path = nullptr;
  decltype(&::dbus_message_is_signal) dbus_message_is_signal = nullptr;
  decltype(&::dbus_message_iter_init) dbus_message_iter_init = nullptr;
  decltype(&::dbus_message_iter_init_append) dbus_message_iter_init_append = nullptr;
  decltype(&::dbus_message_iter_append_basic) dbus_message_iter_append_basic = nullptr;
  // Takes the address of a pointer to the elements, not the pointer itself.
  decltype(&::dbus_message_iter_append_fixed_array) dbus_message_iter_append_fixed_array = nullptr;
  decltype(&::dbus_message_iter_open_container) dbus_message_iter_open_container = nullptr;
  decltype(&::dbus_message_iter_close_container) dbus_message_iter_close_container = nullptr;
  decltype(&::dbus_message_iter_get_arg_type) dbus_message_iter_get_arg_type = nullptr;
  decltype(&::dbus_message_iter_get_element_type) dbus_message_iter_get_element_type = nullptr;
  decltype(&::dbus_message_iter_recurse) dbus_message_iter_recurse = nullptr;
  decltype(&::dbus_message_iter_next) dbus_message_iter_next = nullptr;
  // A string comes back as a pointer into the message, so it must be copied before the message is
  // released.
  decltype(&::dbus_message_iter_get_basic) dbus_message_iter_get_basic = nullptr;
  decltype(&::dbus_message_iter_get_fixed_array) dbus_message_iter_get_fixed_array = nullptr;
};

// The table, loaded on first use. Check DBusLoaded() before the first call.
const DBusApi& DBus();
// Yields the load's error, if there was one. DBus() then still returns a table, but one of null
// pointers.
base::Result<> DBusLoaded();

}  // namespace secret::detail
