// libcurl, opened when the first request is made. Its functions are called
// through the table: Curl().curl_easy_init(), and options are set through
// SetOpt, which checks the value's type against the option's at compile time
// (the checks curl's own header does through macros don't reach a call
// through a pointer).
#pragma once

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <concepts>
#include <type_traits>

#include "base/error.h"

namespace http::detail {

// Every function here is in libcurl 7.61 (RHEL 8's), but curl_multi_poll,
// which is looked for and may be null; curl_api.cpp lists the options
// set and the version each came in.
struct CurlApi {
  decltype(&::curl_global_init) curl_global_init = nullptr;
  decltype(&::curl_easy_init) curl_easy_init = nullptr;
  decltype(&::curl_easy_cleanup) curl_easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) curl_easy_setopt = nullptr;
  decltype(&::curl_easy_strerror) curl_easy_strerror = nullptr;
  decltype(&::curl_easy_getinfo) curl_easy_getinfo = nullptr;
  decltype(&::curl_multi_init) curl_multi_init = nullptr;
  decltype(&::curl_multi_cleanup) curl_multi_cleanup = nullptr;
  decltype(&::curl_multi_add_handle) curl_multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) curl_multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) curl_multi_perform = nullptr;
  decltype(&::curl_multi_wait) curl_multi_wait = nullptr;
  decltype(&::curl_multi_info_read) curl_multi_info_read = nullptr;
  decltype(&::curl_multi_strerror) curl_multi_strerror = nullptr;
  decltype(&::curl_slist_append) curl_slist_append = nullptr;
  decltype(&::curl_slist_free_all) curl_slist_free_all = nullptr;
  // 7.66 and later; null before.
  decltype(&::curl_multi_poll) curl_multi_poll = nullptr;
};

// The table, loaded (and curl_global_init run) on first use. Check
// CurlLoaded() before the first call.
const CurlApi& Curl();
base::Result<> CurlLoaded();

// Waits up to timeout_ms, or less when curl's own timers say so, for
// something to do on the multi handle's transfers, as curl_multi_poll does:
// also when curl has no socket to wait on (a name being resolved), where
// curl_multi_wait of libcurl before 7.66 would return at once. `idle` is a
// descriptor that never becomes ready (only used without curl_multi_poll).
CURLMcode MultiPoll(const CurlApi& api, CURLM* multi, int idle, int timeout_ms);

// Allows only http and https URLs: CURLOPT_PROTOCOLS_STR, or
// CURLOPT_PROTOCOLS with the same set where libcurl predates 7.85.
CURLcode LimitProtocolsToHttp(const CurlApi& api, CURL* easy);

// What an option takes, by the range its number lies in.
template <CURLoption Opt, class T>
constexpr bool kOptionTakes = [] {
  if constexpr (Opt < CURLOPTTYPE_OBJECTPOINT) return std::same_as<T, long>;
  else if constexpr (Opt < CURLOPTTYPE_FUNCTIONPOINT)
    return std::is_pointer_v<T> && !std::is_function_v<std::remove_pointer_t<T>>;
  else if constexpr (Opt < CURLOPTTYPE_OFF_T)
    return std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>;
  else if constexpr (Opt < CURLOPTTYPE_BLOB) return std::same_as<T, curl_off_t>;
  else return false;
}();

template <CURLoption Opt, class T>
CURLcode SetOpt(CURL* easy, T value) {
  static_assert(kOptionTakes<Opt, T>, "the value's type is not what this option takes");
  return Curl().curl_easy_setopt(easy, Opt, value);
}

}  // namespace http::detail
