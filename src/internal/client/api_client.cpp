/*
 * Builds a signed form from a method, a token and JSON parameters, posts it and decodes the reply.
 * Post turns the parameters into text and hands over to PostDo, which fills one Request, signs it,
 * and copies the same values into the form. Each failing step returns at once, most with a prefix
 * that tells which step it was.
 */
#include "internal/client/api_client.h"

#include <cstdio>
#include <ctime>

#include "base/md5.h"
#include "base/percent.h"

namespace internal::client {

base::Result<std::string> CorvellaApiClient::Sign(const Request& req) const { return SignRequest(AppSecret, req, md5); }

std::string FormatTimestamp(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  // to_time_t may round; the stamp truncates to the second.
  if (std::chrono::system_clock::from_time_t(secs) > t) --secs;
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &secs);
#else
  localtime_r(&secs, &tm);
#endif
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    if (!out.empty()) out += '&';
    base::AppendPercentEncoded(out, key, /*space_as_plus=*/true);
    out += '=';
    base::AppendPercentEncoded(out, value, /*space_as_plus=*/true);
  }
  return out;
}

base::Result<Response> CorvellaApiClient::Post(const std::string& method, const std::string& token,
                                               const BizParams& params) const {
  // Absent parameters still go out, as bizcontent=null; the field is not dropped.
  std::string biz = params ? json::Marshal(*params) : "null";
  return PostDo(method, token, biz);
}

base::Result<Response> CorvellaApiClient::PostDo(const std::string& method, const std::string& token,
                                                 const std::string& bizContent) const {
  // Checked before the request is built; this error is returned without the signature prefix used
  // below.
  if (auto ready = base::Md5Ready(); !ready) return std::unexpected(ready.error());
  Request req;
  req.Method = method;
  req.AppKey = AppKey;
  // The clock is read once: the signature and the form must carry the same stamp.
  req.TimeStamp = FormatTimestamp(now ? now() : std::chrono::system_clock::now());
  req.BizContent = bizContent;
  req.Token = token;
  auto sign = Sign(req);
  if (!sign) return base::FailWrap("计算签名失败: ", std::move(sign.error()));
  req.Sign = std::move(*sign);

  std::vector<std::pair<std::string, std::string>> fields = {
      {"appkey", req.AppKey}, {"bizcontent", req.BizContent}, {"contenttype", req.ContentType}, {"method", req.Method},
      {"sign", req.Sign},     {"timestamp", req.TimeStamp},
  };
  // The fields are in alphabetical order, so a token belongs between timestamp and version; an
  // empty one is left out.
  if (!req.Token.empty()) fields.emplace_back("token", req.Token);
  fields.emplace_back("version", req.Version);

  http::Request hreq{
      .method = "POST", .url = APIURL, .content_type = "application/x-www-form-urlencoded", .body = EncodeForm(fields)};
  auto sent = http::Do(HTTPClient, hreq);
  if (!sent) return base::FailWrap("发送请求失败: ", std::move(sent.error()));
  http::Response& hresp = *sent;
  // The status is tested before body_error, so a 500 whose body broke off after "0123" is reported
  // as status=500, body=0123.
  if (hresp.status != 200) {
    return base::Fail("HTTP请求失败: status=" + std::to_string(hresp.status) + ", body=" + hresp.body);
  }
  if (hresp.body_error) return base::FailWrap("读取响应体失败: ", std::move(*hresp.body_error));
  auto decoded = DecodeOwnedResponse(hresp.body);
  if (!decoded) {
    base::Error cause = std::move(decoded.error());
    // The text copies cause.message before the next line moves cause into the new error.
    std::string msg = "解析响应体失败: " + cause.message + ", 响应体: " + hresp.body;
    return std::unexpected(base::Error(std::move(msg), std::move(cause)));
  }
  return decoded;
}

// The base URL and path are joined as they are, so a trailing slash would be doubled. The
// transport is kept as a pointer and must outlive the client; md5 keeps its default.
CorvellaApiClient CreateCorvellaApiClient(const ClientSettings& settings, std::string appKey, std::string appSecret) {
  CorvellaApiClient c;
  c.AppKey = std::move(appKey);
  c.AppSecret = std::move(appSecret);
  c.APIURL = settings.base_url + kGatewayPath;
  c.HTTPClient.timeout = settings.timeout;
  c.HTTPClient.max_body = kMaxResponseBody;
  c.HTTPClient.getenv = settings.getenv;
  c.HTTPClient.transport = settings.transport;
  c.now = settings.now;
  return c;
}

}  // namespace internal::client
