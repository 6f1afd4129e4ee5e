// libsystemd's D-Bus client, loaded when the secret store is first used.
// Include this instead of <systemd/sd-bus.h>: the sd_bus_* calls below it go
// through the loaded table.
#pragma once

#include <systemd/sd-bus.h>

#include "base/dynload.h"

namespace secret::detail {

#define CVL_SDBUS_FUNCTIONS(X)                                                                    \
  X(sd_bus_new) X(sd_bus_set_address) X(sd_bus_set_bus_client) X(sd_bus_start)                  \
  X(sd_bus_set_method_call_timeout) X(sd_bus_close_unref) X(sd_bus_is_open) X(sd_bus_is_ready)  \
  X(sd_bus_process) X(sd_bus_wait) X(sd_bus_call) X(sd_bus_send) X(sd_bus_add_match)            \
  X(sd_bus_slot_unref) X(sd_bus_error_free) X(sd_bus_error_is_set)                               \
  X(sd_bus_message_new_method_call) X(sd_bus_message_unref) X(sd_bus_message_append)            \
  X(sd_bus_message_append_array) X(sd_bus_message_append_basic)                                  \
  X(sd_bus_message_open_container) X(sd_bus_message_close_container)                             \
  X(sd_bus_message_enter_container) X(sd_bus_message_exit_container)                             \
  X(sd_bus_message_is_signal) X(sd_bus_message_peek_type) X(sd_bus_message_read_array)          \
  X(sd_bus_message_read_basic) X(sd_bus_message_set_expect_reply) X(sd_bus_message_skip)

CVL_DYNAMIC_TABLE(BusFunctions, CVL_SDBUS_FUNCTIONS);

// The table, loaded on first use. Check BusLoaded() before the first call.
const BusFunctions& Bus();
base::Result<> BusLoaded();

}  // namespace secret::detail

#ifndef CVL_SDBUS_TABLE_ITSELF
#define sd_bus_new (::secret::detail::Bus().sd_bus_new)
#define sd_bus_set_address (::secret::detail::Bus().sd_bus_set_address)
#define sd_bus_set_bus_client (::secret::detail::Bus().sd_bus_set_bus_client)
#define sd_bus_start (::secret::detail::Bus().sd_bus_start)
#define sd_bus_set_method_call_timeout (::secret::detail::Bus().sd_bus_set_method_call_timeout)
#define sd_bus_close_unref (::secret::detail::Bus().sd_bus_close_unref)
#define sd_bus_is_open (::secret::detail::Bus().sd_bus_is_open)
#define sd_bus_is_ready (::secret::detail::Bus().sd_bus_is_ready)
#define sd_bus_process (::secret::detail::Bus().sd_bus_process)
#define sd_bus_wait (::secret::detail::Bus().sd_bus_wait)
#define sd_bus_call (::secret::detail::Bus().sd_bus_call)
#define sd_bus_send (::secret::detail::Bus().sd_bus_send)
#define sd_bus_add_match (::secret::detail::Bus().sd_bus_add_match)
#define sd_bus_slot_unref (::secret::detail::Bus().sd_bus_slot_unref)
#define sd_bus_error_free (::secret::detail::Bus().sd_bus_error_free)
#define sd_bus_error_is_set (::secret::detail::Bus().sd_bus_error_is_set)
#define sd_bus_message_new_method_call (::secret::detail::Bus().sd_bus_message_new_method_call)
#define sd_bus_message_unref (::secret::detail::Bus().sd_bus_message_unref)
#define sd_bus_message_append (::secret::detail::Bus().sd_bus_message_append)
#define sd_bus_message_append_array (::secret::detail::Bus().sd_bus_message_append_array)
#define sd_bus_message_append_basic (::secret::detail::Bus().sd_bus_message_append_basic)
#define sd_bus_message_open_container (::secret::detail::Bus().sd_bus_message_open_container)
#define sd_bus_message_close_container (::secret::detail::Bus().sd_bus_message_close_container)
#define sd_bus_message_enter_container (::secret::detail::Bus().sd_bus_message_enter_container)
#define sd_bus_message_exit_container (::secret::detail::Bus().sd_bus_message_exit_container)
#define sd_bus_message_is_signal (::secret::detail::Bus().sd_bus_message_is_signal)
#define sd_bus_message_peek_type (::secret::detail::Bus().sd_bus_message_peek_type)
#define sd_bus_message_read_array (::secret::detail::Bus().sd_bus_message_read_array)
#define sd_bus_message_read_basic (::secret::detail::Bus().sd_bus_message_read_basic)
#define sd_bus_message_set_expect_reply (::secret::detail::Bus().sd_bus_message_set_expect_reply)
#define sd_bus_message_skip (::secret::detail::Bus().sd_bus_message_skip)
#endif
