// The request's signature: the MD5 of its public parameters between the
// app secret, lower-cased.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/md5.h"

namespace internal::client {

// The parameters of one gateway request.
struct Request {
  std::string Method;
  std::string AppKey;
  std::string Version = "v1.0";
  std::string ContentType = "json";
  std::string TimeStamp;
  std::string BizContent;
  std::string Sign;
  std::string Token;
};

using Md5Fn = std::function<base::Result<base::Md5Digest>(std::string_view)>;

// The MD5 signature of the request's public parameters and `secret`, as 32
// small hexadecimal digits, made with `md5`. Fails only when no digest can
// be made (libcrypto missing, or MD5 refused by the system's crypto
// policy).
base::Result<std::string> SignRequest(std::string_view secret, const Request& req, const Md5Fn& md5);

}  // namespace internal::client
