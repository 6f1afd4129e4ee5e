/*
 * Loads libsystemd when it is first needed and offers its sd-bus functions through one
 * process-wide table of function pointers. A single static load result stands behind both
 * accessors: SdBus() turns it into a table, SdBusLoaded() into success or the load error. Ask
 * SdBusLoaded() before calling through the table, because after a failed load SdBus() still
 * returns one, with nothing bound in it.
 */
#include "secret/sdbus_api.h"

#include "base/runtime_libraries.h"

namespace secret::detail {

namespace {

void Bind(base::Binder& bind, SdBusApi& api) {
  bind("sd_bus_new", api.sd_bus_new);
  bind("sd_bus_set_address", api.sd_bus_set_address);
  bind("sd_bus_set_bus_client", api.sd_bus_set_bus_client);
  bind("sd_bus_start", api.sd_bus_start);
  bind("sd_bus_close", api.sd_bus_close);
  bind("sd_bus_unref", api.sd_bus_unref);
  bind("sd_bus_is_open", api.sd_bus_is_open);
  bind("sd_bus_is_ready", api.sd_bus_is_ready);
  bind("sd_bus_process", api.sd_bus_process);
  bind("sd_bus_wait", api.sd_bus_wait);
  bind("sd_bus_call_async", api.sd_bus_call_async);
  bind("sd_bus_send", api.sd_bus_send);
  bind("sd_bus_add_match", api.sd_bus_add_match);
  bind("sd_bus_slot_unref", api.sd_bus_slot_unref);
  bind("sd_bus_message_new_method_call", api.sd_bus_message_new_method_call);
  bind("sd_bus_message_ref", api.sd_bus_message_ref);
  bind("sd_bus_message_unref", api.sd_bus_message_unref);
  bind("sd_bus_message_is_method_error", api.sd_bus_message_is_method_error);
  bind("sd_bus_message_get_error", api.sd_bus_message_get_error);
  bind("sd_bus_message_append", api.sd_bus_message_append);
  bind("sd_bus_message_append_array", api.sd_bus_message_append_array);
  bind("sd_bus_message_append_basic", api.sd_bus_message_append_basic);
  bind("sd_bus_message_open_container", api.sd_bus_message_open_container);
  bind("sd_bus_message_close_container", api.sd_bus_message_close_container);
  bind("sd_bus_message_enter_container", api.sd_bus_message_enter_container);
  bind("sd_bus_message_exit_container", api.sd_bus_message_exit_container);
  bind("sd_bus_message_is_signal", api.sd_bus_message_is_signal);
  bind("sd_bus_message_peek_type", api.sd_bus_message_peek_type);
  bind("sd_bus_message_read_array", api.sd_bus_message_read_array);
  bind("sd_bus_message_read_basic", api.sd_bus_message_read_basic);
  bind("sd_bus_message_set_expect_reply", api.sd_bus_message_set_expect_reply);
  bind("sd_bus_message_skip", api.sd_bus_message_skip);
  // A library without this function still loads, so SetMethodCallTimeout has to test the pointer
  // before it calls.
  bind.Optional("sd_bus_set_method_call_timeout", api.sd_bus_set_method_call_timeout);
}

// The function-local static makes the load run once, even when several threads ask at the same
// moment. A failure is kept too, so it isn't tried again.
const base::Result<SdBusApi>& State() {
  static const auto loaded = base::LoadLibrary<SdBusApi>(base::libraries::kSystemd, Bind);
  return loaded;
}

}  // namespace

const SdBusApi& SdBus() {
  static const SdBusApi kNone;
  return State() ? *State() : kNone;
}

base::Result<> SdBusLoaded() {
  if (!State()) return std::unexpected(State().error());
  return {};
}

sd_bus* CloseUnref(sd_bus* bus) {
  if (bus == nullptr) return nullptr;
  // Closing first ends the connection even where other references to the bus remain. sd_bus_unref
  // returns null, so a caller can assign the result to its own pointer.
  SdBus().sd_bus_close(bus);
  return SdBus().sd_bus_unref(bus);
}

void SetMethodCallTimeout(sd_bus* bus, uint64_t usec) {
  if (SdBus().sd_bus_set_method_call_timeout) SdBus().sd_bus_set_method_call_timeout(bus, usec);
}

}  // namespace secret::detail
