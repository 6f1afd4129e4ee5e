// Request signing and form encoding over fields cut from the input: the
// signature is always 32 lower-case hex digits, and the form holds only
// unreserved characters, '+', '%', '=' and '&'.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "internal/client/api_client.h"

namespace {

// Cuts the input into pieces at each 0xFF byte (a byte that never occurs in
// well-formed UTF-8, so text inputs stay whole).
std::vector<std::string> Pieces(std::string_view text, size_t want) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (out.size() + 1 < want) {
    size_t end = text.find('\xff', pos);
    if (end == std::string_view::npos) break;
    out.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  out.emplace_back(text.substr(std::min(pos, text.size())));
  out.resize(want);
  return out;
}

bool FormChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("._~+%=&-").find(c) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> p = Pieces(fuzz::Text(data, size), 9);
  internal::client::Request req{
      .Method = p[0],
      .AppKey = p[1],
      .Version = p[2],
      .ContentType = p[3],
      .TimeStamp = p[4],
      .BizContent = p[5],
      .Token = p[6],
  };
  internal::client::CorvellaApiClient client;
  client.AppKey = p[1];
  client.AppSecret = p[7];
  auto sign = client.Sign(req);
  fuzz::Check(sign.has_value(), "a signature is made");
  req.Sign = *sign;
  fuzz::Check(req.Sign.size() == 32, "the signature has 32 characters");
  for (char c : req.Sign)
    fuzz::Check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'), "the signature is lower-case hex");

  const std::vector<std::pair<std::string, std::string>> fields = {
      {"appkey", req.AppKey},
      {"bizcontent", req.BizContent},
      {"contenttype", req.ContentType},
      {"method", req.Method},
      {"sign", req.Sign},
      {"timestamp", req.TimeStamp},
      {"token", req.Token},
      {"version", req.Version},
      {p[8], p[0]},
  };
  const std::string form = internal::client::EncodeForm(fields);
  for (char c : form) fuzz::Check(FormChar(c), "the form holds only [A-Za-z0-9._~+%=&-]");
  return 0;
}
