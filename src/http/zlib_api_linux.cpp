/*
 * Opens zlib when Zlib is first called, resolves four inflate functions by name into the table,
 * and hands out that same stored result afterwards, even a failure.
 */
#include "http/zlib_api.h"

#include "base/dynload.h"
#include "base/runtime_libraries.h"

namespace http {

namespace {

void Bind(base::Binder& bind, ZlibApi& api) {
  bind("inflateInit2_", api.inflateInit2_);
  bind("inflate", api.inflate);
  bind("inflateReset", api.inflateReset);
  bind("inflateEnd", api.inflateEnd);
}

}  // namespace

const base::Result<ZlibApi>& Zlib() {
  static const auto loaded = base::LoadLibrary<ZlibApi>(base::libraries::kZlib, Bind);
  return loaded;
}

}  // namespace http
