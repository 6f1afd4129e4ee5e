#define CVL_CURL_TABLE_ITSELF
#include "http/curl_api.h"

namespace http::detail {

namespace {

const base::LoadedTable<CurlFunctions>& State() {
  static const auto loaded = [] {
    auto l = base::LoadTable<CurlFunctions>("libcurl.so.4");
    if (l.status && l.fns.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      l.status = base::Fail("libcurl could not be initialised");
    return l;
  }();
  return loaded;
}

}  // namespace

const CurlFunctions& Curl() { return State().fns; }
base::Result<> CurlLoaded() { return State().status; }

}  // namespace http::detail
