#include "internal/client/sign.h"

#include "base/ascii.h"
#include "base/unicode.h"

namespace internal::client {

base::Result<std::string> SignRequest(std::string_view secret, const Request& req, const Md5Fn& md5) {
  // Keys in ascending byte order; every key stands, also with an empty value.
  std::string text(secret);
  text += "appkey" + req.AppKey;
  text += "bizcontent" + req.BizContent;
  text += "contenttype" + req.ContentType;
  text += "method" + req.Method;
  text += "timestamp" + req.TimeStamp;
  text += "version" + req.Version;
  text += secret;
  auto digest = md5(base::SimpleLower(text));
  if (!digest) return std::unexpected(std::move(digest.error()));
  std::string out;
  for (unsigned char byte : *digest) base::AppendHex(out, byte, 2);
  return out;
}

}  // namespace internal::client
