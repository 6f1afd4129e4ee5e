// Choosing the proxy for a request from the environment, the way HTTP
// clients commonly read it:
//   https URLs: HTTPS_PROXY, else https_proxy
//   http URLs:  HTTP_PROXY, else http_proxy
// An empty value counts as unset; ALL_PROXY is not consulted. A value without
// a scheme means http://. NO_PROXY (else no_proxy) lists exceptions,
// separated by commas:
//   *                 no proxy for any host
//   example.com       that host and its subdomains
//   .example.com      only the subdomains (so does *.example.com)
//   host:port         the same, for that port only
//   1.2.3.4, ::1      that address; 10.0.0.0/8 an address range
// "localhost" and loopback addresses never go through a proxy.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "http/http.h"

namespace http {

struct Target {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case, IPv6 without brackets
  std::string port;    // explicit or the scheme's default
};

// Splits an absolute http or https URL. Errors: the URL does not parse, or
//   unsupported protocol scheme "ftp"
base::Result<Target> ParseTarget(std::string_view text);

// The proxy URL for a request to `target`, or "" to connect directly.
std::string ProxyFor(const Getenv& getenv, const Target& target);

// `message` (an error text) with the password of the proxy URL `proxy`
// hidden: the URL itself shows as http://user:xxxxx@host:3128, and the
// password alone, as written or percent-decoded, as xxxxx. The URL need not
// parse; its user information ends at its last "@". Every text that may
// carry a proxy URL goes through here before it is shown.
std::string RedactProxy(std::string_view message, std::string_view proxy);

// Whether `proxy` (a URL, or "" for none) can be used as it is written: a
// user name or password that decodes to a NUL byte can't be sent, and the
// TLS library would pass the proxy over without a word, sending the
// request straight to its host.
base::Result<> UsableProxy(std::string_view proxy);

}  // namespace http
