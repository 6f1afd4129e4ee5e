/*
 * Loads libsystemd on first use and serves its function table and the load's outcome.
 */
#define CVL_SDBUS_TABLE_ITSELF
#include "secret/sdbus_api.h"

namespace secret::detail {

namespace {

// Concurrent first callers wait for one load; a failed status is kept, not retried.
const base::LoadedTable<BusFunctions>& State() {
  static const auto loaded = base::LoadTable<BusFunctions>("libsystemd.so.0");
  return loaded;
}

}  // namespace

const BusFunctions& Bus() { return State().fns; }
base::Result<> BusLoaded() { return State().status; }

}  // namespace secret::detail
