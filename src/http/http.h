// A small HTTP client: one request per call, TLS and proxies at the usual
// defaults, bodies either buffered or streamed. The rules here are shared;
// each exchange goes through the Transport its options carry (transport.h:
// libcurl). Up to 10 redirects are followed, and only to https; a 307 or
// 308, which sends the body again, only within the origin the request went
// to. A refused redirect fails the call before anything is sent to its
// target.
// Requests ask for gzip; only a body in gzip is decoded, one in any other
// encoding is delivered as it came.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/env.h"
#include "base/error.h"

namespace http {

using Getenv = base::Getenv;

class Transport;  // transport.h

struct Options {
  // Whole exchange: connect, TLS, send, redirects, header and body. 0: none.
  std::chrono::milliseconds timeout{0};
  // Connecting (TCP + TLS handshake) of each hop. 0: none.
  std::chrono::milliseconds connect_timeout{0};
  // Abort when no byte of the response has arrived for this long. 0: none.
  std::chrono::milliseconds idle_timeout{0};
  // Bound on a buffered body (Do); 0: unbounded.
  size_t max_body = 0;
  // Environment lookup for HTTPS_PROXY/https_proxy, HTTP_PROXY/http_proxy,
  // NO_PROXY/no_proxy, SSL_CERT_FILE and SSL_CERT_DIR. Unset: no lookups.
  Getenv getenv;
  // The HTTP stack that makes each hop: the platform's (SystemTransport(),
  // which only main picks), or a test's own. Null: every call fails.
  Transport* transport = nullptr;
};

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::string content_type;  // sent when not empty
  std::string body;
};

struct Response {
  long status = 0;
  std::string body;                       // as sent; decoded when in gzip alone
  std::optional<base::Error> body_error;  // reading the body failed part-way
};

// Sends the request and reads the whole body into memory. Fails only when
// no response header arrived (connection, DNS, TLS, proxy, redirect failure,
// time-out before the header); the message then reads
//   Post "<url>": <cause>
// A failure after the header is reported in body_error, with what was read.
base::Result<Response> Do(const Options& opts, const Request& req);

// Streaming: `on_header` is called once with the final status; returning
// false ends the exchange without reading the body. `on_body` receives the
// body in chunks as it arrives; an error from it stops the transfer.
struct StreamHandler {
  std::function<bool(long status)> on_header;
  std::function<base::Result<>(std::string_view chunk)> on_body;
};
struct StreamOutcome {
  long status = 0;
  // Reading failed, or on_body failed (then this is on_body's error as is).
  std::optional<base::Error> body_error;
};
base::Result<StreamOutcome> Stream(const Options& opts, const Request& req, StreamHandler& handler);

}  // namespace http
