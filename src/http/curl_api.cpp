#define CVL_CURL_TABLE_ITSELF
#include "http/curl_api.h"

namespace http::detail {

namespace {

struct Loaded {
  CurlFunctions fns;
  base::Result<> status;
};

const Loaded& State() {
  static const Loaded loaded = [] {
    Loaded l;
    l.status = l.fns.Load("libcurl.so.4");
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
