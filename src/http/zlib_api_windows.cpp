#include "http/zlib_api.h"

namespace http {

// zlib is linked into the program.
const base::Result<ZlibApi>& Zlib() {
  static const base::Result<ZlibApi> linked = ZlibApi{
      .inflateInit2_ = &::inflateInit2_,
      .inflate = &::inflate,
      .inflateReset = &::inflateReset,
      .inflateEnd = &::inflateEnd,
  };
  return linked;
}

}  // namespace http
