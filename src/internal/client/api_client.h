// The gateway client: one signed, form-encoded POST per call, decoded into
// the envelope (envelope.h), signed as sign.h says.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "base/file.h"
#include "base/md5.h"
#include "http/http.h"
#include "internal/client/envelope.h"
#include "internal/client/sign.h"
#include "json/json.h"

namespace internal::client {

// Overall time-out of one gateway exchange.
constexpr std::chrono::milliseconds kDefaultTimeout{60'000};
// Largest response body read into memory.
constexpr size_t kMaxResponseBody = base::kMaxInputBytes;
constexpr const char* kGatewayPath = "/open/openapi/do";

// Business parameters; none stands for the JSON literal null.
using BizParams = std::optional<json::Object>;

struct CorvellaApiClient {
  std::string AppKey;
  std::string AppSecret;
  std::string APIURL;
  http::Options HTTPClient;  // the settings of the HTTP client made for this client
  std::function<std::chrono::system_clock::time_point()> now;
  // The digest behind the signature; tests put one in that fails.
  Md5Fn md5 = base::Md5;

  // The MD5 signature of the request's public parameters and the secret, as
  // 32 small hexadecimal digits. Fails only when no digest can be made
  // (libcrypto missing, or MD5 refused by the system's crypto policy): a
  // request is then never sent, rather than sent with an empty signature.
  base::Result<std::string> Sign(const Request& req) const;
  base::Result<Response> Post(const std::string& method, const std::string& token, const BizParams& params) const;
  base::Result<Response> PostDo(const std::string& method, const std::string& token,
                                const std::string& bizContent) const;
};

// What a client is made from, besides the credentials.
struct ClientSettings {
  std::string base_url;  // scheme and platform host, no trailing slash
  std::chrono::milliseconds timeout = kDefaultTimeout;
  base::Getenv getenv;                                         // proxies and trusted certificates
  std::function<std::chrono::system_clock::time_point()> now;  // unset: the system clock
  http::Transport* transport = nullptr;                        // the HTTP stack the requests go through
};

// A client for one command run: the credentials, the gateway URL on the
// platform host and a fresh HTTP client with the overall time-out.
CorvellaApiClient CreateCorvellaApiClient(const ClientSettings& settings, std::string appKey, std::string appSecret);

// "YYYY-MM-DD hh:mm:ss" in the process's local time zone.
std::string FormatTimestamp(std::chrono::system_clock::time_point t);
// application/x-www-form-urlencoded, fields in the given order.
std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace internal::client
