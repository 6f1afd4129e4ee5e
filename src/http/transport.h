// The seam between the HTTP rules every platform shares (redirects and their
// policy, proxy choice, gzip, the body bound, error texts; http.cpp) and the
// HTTP stack, which makes one exchange without redirects: a hop. libcurl
// serves on every platform (the system's on Linux, or linked in as on
// Windows); tests put a fake in its place.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/version.h"
#include "http/http.h"

namespace http {

// The User-Agent of every request: the program and its version.
inline constexpr std::string_view kUserAgentName = "cvl-cli/";
inline std::string UserAgent() { return std::string(kUserAgentName) + base::kVersion; }

struct HopRequest {
  std::string method;  // "GET" or "POST"
  std::string url;     // absolute http or https URL
  std::string content_type;
  const std::string* body = nullptr;  // null: no body
  std::string proxy;                  // proxy URL; "" connects directly
  // End of the whole call (Options.timeout), when it has one.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// The final header of the answer (never an interim 1xx one).
struct HopHeader {
  long status = 0;
  std::string location;  // its Location, "" when none
  std::string encoding;  // its Content-Encoding lines, joined by ", "
};

struct HopEvents {
  // Called once, with the final header. Returning false ends the hop
  // without reading the body.
  std::function<bool(const HopHeader&)> on_header;
  // The body as it arrives, exactly as sent (content encodings untouched).
  // An error ends the hop.
  std::function<base::Result<>(std::string_view)> on_body;
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Whether the stack can be used (its library loaded); the error explains
  // what is missing.
  virtual base::Result<> Ready() = 0;

  // Sends the request and reads the answer until its body ends, an event
  // ends it, or it fails. The hop keeps Options.connect_timeout for
  // connecting, Options.idle_timeout for any wait for the next byte, and
  // request.deadline for all of it; it sends Accept-Encoding: gzip, checks
  // certificates (against SSL_CERT_FILE/SSL_CERT_DIR through
  // Options.getenv when set, else the system's trust) and never follows a
  // redirect itself. Returns the cause of a failure, in a few words of its
  // own; nothing when the hop ended normally or by an event.
  virtual std::optional<std::string> Run(const Options& opts, const HopRequest& request, HopEvents& events) = 0;
};

// The transport over libcurl (curl_transport.cpp). The program picks it once, in
// main, and hands it down; everything else uses the transport it is given
// (Options.transport).
Transport& SystemTransport();

}  // namespace http
