/*
 * Opens libcurl once per process and keeps the table and the outcome together until exit. The
 * first call of Curl() or CurlLoaded() reaches State(), which fills the table through Bind and
 * then runs curl_global_init. Later calls read that same result, so a failed load is not tried
 * again.
 */
#include "http/curl_api.h"

#include "base/runtime_libraries.h"

namespace http::detail {

namespace {

void Bind(base::Binder& bind, CurlApi& api) {
  bind("curl_global_init", api.curl_global_init);
  bind("curl_easy_init", api.curl_easy_init);
  bind("curl_easy_cleanup", api.curl_easy_cleanup);
  bind("curl_easy_setopt", api.curl_easy_setopt);
  bind("curl_easy_strerror", api.curl_easy_strerror);
  bind("curl_free", api.curl_free);
  bind("curl_multi_init", api.curl_multi_init);
  bind("curl_multi_cleanup", api.curl_multi_cleanup);
  bind("curl_multi_add_handle", api.curl_multi_add_handle);
  bind("curl_multi_remove_handle", api.curl_multi_remove_handle);
  bind("curl_multi_perform", api.curl_multi_perform);
  bind("curl_multi_poll", api.curl_multi_poll);
  bind("curl_multi_info_read", api.curl_multi_info_read);
  bind("curl_multi_strerror", api.curl_multi_strerror);
  bind("curl_slist_append", api.curl_slist_append);
  bind("curl_slist_free_all", api.curl_slist_free_all);
  bind("curl_url", api.curl_url);
  bind("curl_url_cleanup", api.curl_url_cleanup);
  bind("curl_url_get", api.curl_url_get);
  bind("curl_url_set", api.curl_url_set);
  bind("curl_url_strerror", api.curl_url_strerror);
}

struct Loaded {
  CurlApi api;
  base::Result<> status;
};

// The static's initialiser runs once even when threads race for the first call; the others wait,
// so none sees a half-filled table.
const Loaded& State() {
  static const Loaded loaded = [] {
    Loaded l;
    auto table = base::LoadLibrary<CurlApi>(base::libraries::kCurl, Bind);
    if (!table) {
      // The table keeps its null pointers here, so a caller that skips CurlLoaded() would call
      // through null.
      l.status = std::unexpected(table.error());
    } else {
      l.api = *table;
      if (l.api.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        l.status = base::Fail("libcurl could not be initialised");
    }
    return l;
  }();
  return loaded;
}

}  // namespace

const CurlApi& Curl() { return State().api; }
base::Result<> CurlLoaded() { return State().status; }

}  // namespace http::detail
