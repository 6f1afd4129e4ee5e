// libcurl from 7.61 (RHEL 8's) on. The options the transport sets
// (curl_transport.cpp), each with the libcurl version that brought it;
// none is newer than 7.61 but CURLOPT_PROTOCOLS_STR, which falls back to
// CURLOPT_PROTOCOLS (LimitProtocolsToHttp below), and CURLOPT_QUICK_EXIT,
// which is only an improvement:
//
//   7.1     CURLOPT_URL, CURLOPT_ERRORBUFFER, CURLOPT_NOPROGRESS,
//           CURLOPT_FOLLOWLOCATION, CURLOPT_USERAGENT, CURLOPT_PROXY,
//           CURLOPT_HTTPHEADER, CURLOPT_POST, CURLOPT_POSTFIELDS,
//           CURLOPT_CUSTOMREQUEST, CURLOPT_WRITEFUNCTION
//   7.4.2   CURLOPT_CAINFO, CURLOPT_SSL_VERIFYPEER
//   7.7.2   CURLOPT_HEADERFUNCTION
//   7.8.1   CURLOPT_SSL_VERIFYHOST, CURLOPT_HTTPGET
//   7.9.7   CURLOPT_WRITEDATA
//   7.9.8   CURLOPT_CAPATH
//   7.10    CURLOPT_NOSIGNAL, CURLOPT_HEADERDATA
//   7.11.1  CURLOPT_POSTFIELDSIZE_LARGE
//   7.16.2  CURLOPT_TIMEOUT_MS, CURLOPT_CONNECTTIMEOUT_MS,
//           CURLOPT_HTTP_CONTENT_DECODING
//   7.19.4  CURLOPT_NOPROXY, CURLOPT_PROTOCOLS (with CURLPROTO_HTTP and
//           CURLPROTO_HTTPS)
//   7.32.0  CURLOPT_XFERINFOFUNCTION, CURLOPT_XFERINFODATA
//   7.52.0  CURLOPT_PROXY_SSL_VERIFYPEER, CURLOPT_PROXY_SSL_VERIFYHOST,
//           CURLOPT_PROXY_CAINFO, CURLOPT_PROXY_CAPATH
//   7.54.0  CURLOPT_SUPPRESS_CONNECT_HEADERS
//   7.85.0  CURLOPT_PROTOCOLS_STR
//   7.87.0  CURLOPT_QUICK_EXIT, asked for everywhere and passed over by an
//           older libcurl (which then waits for a slow name lookup to end)
//
// Only where libcurl is linked in on Windows (7.88, its trust from the
// system's store): CURLOPT_SSL_OPTIONS (7.25.0), CURLOPT_PROXY_SSL_OPTIONS
// (7.52.0), with CURLSSLOPT_NATIVE_CA (7.71.0).
//
// One CURLINFO_ is read, CURLINFO_RESPONSE_CODE (7.10.8): the status as
// libcurl read it from the status line; the headers come from the header
// callback. Of the functions, curl_multi_wait came in 7.28.0 and
// curl_multi_poll in 7.66.0 (used where it exists; see MultiPoll), the
// others by 7.12.0. tests/e2e/test_portable.py holds the same list.
#include "http/curl_api.h"

#include "base/openssl_config.h"
#include "base/runtime_libraries.h"

namespace http::detail {

namespace {

void Bind(base::Binder& bind, CurlApi& api) {
  CVL_BIND(bind, api, curl_global_init);
  CVL_BIND(bind, api, curl_easy_init);
  CVL_BIND(bind, api, curl_easy_cleanup);
  CVL_BIND(bind, api, curl_easy_setopt);
  CVL_BIND(bind, api, curl_easy_strerror);
  CVL_BIND(bind, api, curl_easy_getinfo);
  CVL_BIND(bind, api, curl_multi_init);
  CVL_BIND(bind, api, curl_multi_cleanup);
  CVL_BIND(bind, api, curl_multi_add_handle);
  CVL_BIND(bind, api, curl_multi_remove_handle);
  CVL_BIND(bind, api, curl_multi_perform);
  CVL_BIND(bind, api, curl_multi_wait);
  CVL_BIND(bind, api, curl_multi_info_read);
  CVL_BIND(bind, api, curl_multi_strerror);
  CVL_BIND(bind, api, curl_slist_append);
  CVL_BIND(bind, api, curl_slist_free_all);
  CVL_BIND_OPTIONAL(bind, api, curl_multi_poll);
}

struct Loaded {
  CurlApi api;
  base::Result<> status;
};

const Loaded& State() {
  static const Loaded loaded = [] {
    Loaded l;
    // Its TLS library reads its configuration when libcurl starts it.
    if (auto readable = base::OpenSslConfigReadable(); !readable) {
      l.status = std::unexpected(readable.error());
      return l;
    }
    auto table = base::LoadLibrary<CurlApi>(base::libraries::kCurl, Bind);
    if (!table) {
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

CURLMcode MultiPoll(const CurlApi& api, CURLM* multi, int idle, int timeout_ms) {
  if (api.curl_multi_poll) return api.curl_multi_poll(multi, nullptr, 0, timeout_ms, nullptr);
  // With a descriptor of ours in the set there is always one to wait on, so
  // the wait lasts, as curl_multi_poll's does, until a socket of curl's is
  // ready or the time (shortened to curl's next timer) is up.
  curl_waitfd extra{};
  extra.fd = idle;
  extra.events = CURL_WAIT_POLLIN;
  return api.curl_multi_wait(multi, &extra, 1, timeout_ms, nullptr);
}

CURLcode LimitProtocolsToHttp(const CurlApi& api, CURL* easy) {
  CURLcode code = api.curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  if (code != CURLE_UNKNOWN_OPTION) return code;
    // Deprecated since 7.85, where the string form above took its place.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return api.curl_easy_setopt(easy, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#pragma GCC diagnostic pop
}

}  // namespace http::detail
