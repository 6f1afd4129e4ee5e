// zlib's inflate, for gzip-encoded bodies: opened with the first such body
// on Linux, linked in on Windows.
#pragma once

#include <zlib.h>

#include "base/error.h"

namespace http {

struct ZlibApi {
  decltype(&::inflateInit2_) inflateInit2_ = nullptr;
  decltype(&::inflate) inflate = nullptr;
  decltype(&::inflateReset) inflateReset = nullptr;
  decltype(&::inflateEnd) inflateEnd = nullptr;
};

const base::Result<ZlibApi>& Zlib();

}  // namespace http
