// libcurl, loaded when the first request is made. Include this instead of
// <curl/curl.h>: the curl_* calls below it go through the loaded table.
#pragma once

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "base/dynload.h"

namespace http::detail {

#define CVL_CURL_FUNCTIONS(X)                                                                       \
  X(curl_global_init) X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_setopt)                  \
  X(curl_easy_strerror) X(curl_free) X(curl_multi_init) X(curl_multi_cleanup)                     \
  X(curl_multi_add_handle) X(curl_multi_remove_handle) X(curl_multi_perform) X(curl_multi_poll)   \
  X(curl_multi_info_read) X(curl_multi_strerror) X(curl_slist_append) X(curl_slist_free_all)      \
  X(curl_url) X(curl_url_cleanup) X(curl_url_get) X(curl_url_set) X(curl_url_strerror)

CVL_DYNAMIC_TABLE(CurlFunctions, CVL_CURL_FUNCTIONS);

// The table, loaded (and curl_global_init run) on first use. Check
// CurlLoaded() before the first call.
const CurlFunctions& Curl();
base::Result<> CurlLoaded();

}  // namespace http::detail

#ifndef CVL_CURL_TABLE_ITSELF
#undef curl_easy_setopt
#define curl_global_init (::http::detail::Curl().curl_global_init)
#define curl_easy_init (::http::detail::Curl().curl_easy_init)
#define curl_easy_cleanup (::http::detail::Curl().curl_easy_cleanup)
#define curl_easy_setopt (::http::detail::Curl().curl_easy_setopt)
#define curl_easy_strerror (::http::detail::Curl().curl_easy_strerror)
#define curl_free (::http::detail::Curl().curl_free)
#define curl_multi_init (::http::detail::Curl().curl_multi_init)
#define curl_multi_cleanup (::http::detail::Curl().curl_multi_cleanup)
#define curl_multi_add_handle (::http::detail::Curl().curl_multi_add_handle)
#define curl_multi_remove_handle (::http::detail::Curl().curl_multi_remove_handle)
#define curl_multi_perform (::http::detail::Curl().curl_multi_perform)
#define curl_multi_poll (::http::detail::Curl().curl_multi_poll)
#define curl_multi_info_read (::http::detail::Curl().curl_multi_info_read)
#define curl_multi_strerror (::http::detail::Curl().curl_multi_strerror)
#define curl_slist_append (::http::detail::Curl().curl_slist_append)
#define curl_slist_free_all (::http::detail::Curl().curl_slist_free_all)
#define curl_url (::http::detail::Curl().curl_url)
#define curl_url_cleanup (::http::detail::Curl().curl_url_cleanup)
#define curl_url_get (::http::detail::Curl().curl_url_get)
#define curl_url_set (::http::detail::Curl().curl_url_set)
#define curl_url_strerror (::http::detail::Curl().curl_url_strerror)
#endif
