/*
 * Loads zlib on the first call to Zlib, lets Bind fill the function table, and keeps the result,
 * success or failure, for later calls.
 */
#include "http/zlib_api.h"

#include "base/dynload.h"
#include "base/runtime_libraries.h"

namespace http {

namespace {

void Bind(base::Binder& bind, ZlibApi& api) {
  CVL_BIND(bind, api, inflateInit2_);
  CVL_BIND(bind, api, inflate);
  CVL_BIND(bind, api, inflateReset);
  CVL_BIND(bind, api, inflateEnd);
}

}  // namespace

const base::Result<ZlibApi>& Zlib() {
  static const auto loaded = base::LoadLibrary<ZlibApi>(base::libraries::kZlib, Bind);
  return loaded;
}

}  // namespace http
