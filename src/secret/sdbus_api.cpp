#define CVL_SDBUS_TABLE_ITSELF
#include "secret/sdbus_api.h"

namespace secret::detail {

namespace {

struct Loaded {
  BusFunctions fns;
  base::Result<> status;
};

const Loaded& State() {
  static const Loaded loaded = [] {
    Loaded l;
    l.status = l.fns.Load("libsystemd.so.0");
    return l;
  }();
  return loaded;
}

}  // namespace

const BusFunctions& Bus() { return State().fns; }
base::Result<> BusLoaded() { return State().status; }

}  // namespace secret::detail
