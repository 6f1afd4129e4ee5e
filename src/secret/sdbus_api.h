// libsystemd's D-Bus client, opened when the secret store is first used. Its
// functions are called through the table: SdBus().sd_bus_call(...). Every
// function bound is in libsystemd 239 (RHEL 8's) or is optional.
#pragma once

#include <systemd/sd-bus.h>

#include "base/error.h"

namespace secret::detail {

struct SdBusApi {
  decltype(&::sd_bus_new) sd_bus_new = nullptr;
  decltype(&::sd_bus_set_address) sd_bus_set_address = nullptr;
  decltype(&::sd_bus_set_bus_client) sd_bus_set_bus_client = nullptr;
  decltype(&::sd_bus_start) sd_bus_start = nullptr;
  decltype(&::sd_bus_close) sd_bus_close = nullptr;
  decltype(&::sd_bus_unref) sd_bus_unref = nullptr;
  decltype(&::sd_bus_is_open) sd_bus_is_open = nullptr;
  decltype(&::sd_bus_is_ready) sd_bus_is_ready = nullptr;
  decltype(&::sd_bus_process) sd_bus_process = nullptr;
  decltype(&::sd_bus_wait) sd_bus_wait = nullptr;
  decltype(&::sd_bus_call_async) sd_bus_call_async = nullptr;
  decltype(&::sd_bus_send) sd_bus_send = nullptr;
  decltype(&::sd_bus_add_match) sd_bus_add_match = nullptr;
  decltype(&::sd_bus_slot_unref) sd_bus_slot_unref = nullptr;
  decltype(&::sd_bus_message_new_method_call) sd_bus_message_new_method_call = nullptr;
  decltype(&::sd_bus_message_ref) sd_bus_message_ref = nullptr;
  decltype(&::sd_bus_message_unref) sd_bus_message_unref = nullptr;
  decltype(&::sd_bus_message_is_method_error) sd_bus_message_is_method_error = nullptr;
  decltype(&::sd_bus_message_get_error) sd_bus_message_get_error = nullptr;
  decltype(&::sd_bus_message_append) sd_bus_message_append = nullptr;
  decltype(&::sd_bus_message_append_array) sd_bus_message_append_array = nullptr;
  decltype(&::sd_bus_message_append_basic) sd_bus_message_append_basic = nullptr;
  decltype(&::sd_bus_message_open_container) sd_bus_message_open_container = nullptr;
  decltype(&::sd_bus_message_close_container) sd_bus_message_close_container = nullptr;
  decltype(&::sd_bus_message_enter_container) sd_bus_message_enter_container = nullptr;
  decltype(&::sd_bus_message_exit_container) sd_bus_message_exit_container = nullptr;
  decltype(&::sd_bus_message_is_signal) sd_bus_message_is_signal = nullptr;
  decltype(&::sd_bus_message_peek_type) sd_bus_message_peek_type = nullptr;
  decltype(&::sd_bus_message_read_array) sd_bus_message_read_array = nullptr;
  decltype(&::sd_bus_message_read_basic) sd_bus_message_read_basic = nullptr;
  decltype(&::sd_bus_message_set_expect_reply) sd_bus_message_set_expect_reply = nullptr;
  decltype(&::sd_bus_message_skip) sd_bus_message_skip = nullptr;
  // From libsystemd 240 on; null before. Without it, the one call sd-bus
  // makes by itself and waits for (AddMatch, when a prompt is watched) may
  // take sd-bus's default of 25 s; the bus's Hello has a deadline of ours.
  decltype(&::sd_bus_set_method_call_timeout) sd_bus_set_method_call_timeout = nullptr;
};

// Closes the connection and drops our reference (sd_bus_close_unref, which
// came only in libsystemd 241). Returns null.
sd_bus* CloseUnref(sd_bus* bus);
// Sets the limit of the calls sd-bus makes by itself, where the library can.
void SetMethodCallTimeout(sd_bus* bus, uint64_t usec);

// The table, loaded on first use. Check SdBusLoaded() before the first call.
const SdBusApi& SdBus();
base::Result<> SdBusLoaded();

}  // namespace secret::detail
