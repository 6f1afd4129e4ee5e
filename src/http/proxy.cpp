#include "http/proxy.h"

#include "http/curl_api.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace http {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::string> Env(const Getenv& getenv, const char* name) {
  if (!getenv) return std::nullopt;
  auto v = getenv(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// An IP address; IPv4 addresses are kept in 4 bytes, also when they came
// IPv4-mapped (::ffff:a.b.c.d), so both spellings compare equal.
struct Ip {
  int bytes = 0;  // 4 or 16
  std::array<unsigned char, 16> b{};
};

std::optional<Ip> ParseIp(const std::string& s) {
  Ip ip;
  if (inet_pton(AF_INET, s.c_str(), ip.b.data()) == 1) {
    ip.bytes = 4;
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.b.data()) == 1) {
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(kMapped, kMapped + 12, ip.b.begin())) {
      std::copy(ip.b.begin() + 12, ip.b.end(), ip.b.begin());
      ip.bytes = 4;
    } else {
      ip.bytes = 16;
    }
    return ip;
  }
  return std::nullopt;
}

bool PrefixEqual(const Ip& a, const Ip& b, int bits) {
  if (a.bytes != b.bytes) return false;
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    unsigned mask = bits >= 8 ? 0xffu : (0xffu << (8 - bits)) & 0xffu;
    if ((a.b[i] & mask) != (b.b[i] & mask)) return false;
  }
  return true;
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  auto ip = ParseIp(host);
  if (!ip) return false;
  if (ip->bytes == 4) return ip->b[0] == 127;
  static constexpr std::array<unsigned char, 16> kOne = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ip->b == kOne;
}

// Whether one NO_PROXY entry (already trimmed and lower case) covers the target.
bool EntryMatches(const std::string& entry, const Target& t, const std::optional<Ip>& ip) {
  if (auto slash = entry.find('/'); slash != std::string::npos) {
    auto net = ParseIp(entry.substr(0, slash));
    std::string bits_text = entry.substr(slash + 1);
    if (!net || bits_text.empty() || bits_text.size() > 3 ||
        bits_text.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    int bits = std::stoi(bits_text);
    int max = net->bytes == 4 ? 32 : 128;
    // An IPv4 range written in IPv6 notation (::ffff:10.0.0.0/104) counts in IPv6 bits.
    if (net->bytes == 4 && entry.find(':') != std::string::npos) bits -= 96;
    if (bits < 0 || bits > max) return false;
    return ip && PrefixEqual(*ip, *net, bits);
  }

  std::string host = entry;
  std::string port;
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string::npos) return false;
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return false;
      port = host.substr(close + 2);
    }
    host = host.substr(1, close - 1);
  } else if (auto colon = host.find(':');
             colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty()) return false;
  if (!port.empty() && port != t.port) return false;

  if (auto entry_ip = ParseIp(host)) {
    return ip && entry_ip->bytes == ip->bytes &&
           std::equal(ip->b.begin(), ip->b.begin() + ip->bytes, entry_ip->b.begin());
  }
  if (host.starts_with("*.")) host.erase(0, 1);
  bool bare_too = host.front() != '.';  // "example.com" also covers example.com itself
  if (bare_too) host.insert(0, ".");
  return t.host.ends_with(host) || (bare_too && t.host == std::string_view(host).substr(1));
}

bool Excluded(const std::string& no_proxy, const Target& t) {
  auto ip = ParseIp(t.host);
  std::string_view rest = no_proxy;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string entry = Lower(Trim(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (EntryMatches(entry, t, ip)) return true;
  }
  return false;
}

struct UrlFree {
  void operator()(CURLU* u) const { detail::Curl().curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { detail::Curl().curl_free(p); }
};

std::optional<std::string> UrlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (detail::Curl().curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlFree> owned(out);
  return std::string(out);
}

// Where the password of `url` lies, if it has one: after the first ":" of
// the user information, up to its last "@".
std::optional<std::pair<size_t, size_t>> PasswordSpan(std::string_view url) {
  auto scheme_end = url.find("://");
  size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  auto at = url.rfind('@');
  if (at == std::string_view::npos || at < start) return std::nullopt;
  auto colon = url.find(':', start);
  if (colon == std::string_view::npos || colon > at || colon + 1 == at) return std::nullopt;
  return std::pair{colon + 1, at};
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

constexpr std::string_view kHidden = "xxxxx";

}  // namespace

std::string RedactProxy(std::string_view message, std::string_view proxy) {
  auto span = PasswordSpan(proxy);
  if (!span) return std::string(message);
  const std::string_view password = proxy.substr(span->first, span->second - span->first);
  const std::string decoded = PercentDecoded(password);
  const std::string redacted =
      std::string(proxy.substr(0, span->first)) + std::string(kHidden) + std::string(proxy.substr(span->second));
  // Longest first, so that a password inside the URL goes with the URL.
  std::vector<std::pair<std::string_view, std::string_view>> secrets = {{proxy, redacted}, {password, kHidden}};
  if (decoded != password) secrets.emplace_back(decoded, kHidden);
  std::ranges::stable_sort(secrets, [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });

  // One pass, so that no replacement is looked at again.
  std::string out;
  for (size_t i = 0; i < message.size();) {
    bool hidden = false;
    for (const auto& [secret, shown] : secrets) {
      if (!secret.empty() && message.substr(i).starts_with(secret)) {
        out += shown;
        i += secret.size();
        hidden = true;
        break;
      }
    }
    if (!hidden) out += message[i++];
  }
  return out;
}

base::Result<Target> ParseTarget(std::string_view url) {
  std::unique_ptr<CURLU, UrlFree> u(detail::Curl().curl_url());
  if (!u) return base::Fail("out of memory");
  CURLUcode rc = detail::Curl().curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return base::Fail(detail::Curl().curl_url_strerror(rc));
  Target t;
  t.scheme = Lower(UrlPart(u.get(), CURLUPART_SCHEME).value_or(""));
  if (t.scheme != "http" && t.scheme != "https") {
    return base::Fail("unsupported protocol scheme \"" + t.scheme + "\"");
  }
  t.host = Lower(UrlPart(u.get(), CURLUPART_HOST).value_or(""));
  if (t.host.size() >= 2 && t.host.front() == '[' && t.host.back() == ']') {
    t.host = t.host.substr(1, t.host.size() - 2);
  }
  if (t.host.empty()) return base::Fail("no host in URL");
  t.port = UrlPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  return t;
}

std::string ProxyFor(const Getenv& getenv, const Target& t) {
  if (IsLoopback(t.host)) return "";
  auto proxy = t.scheme == "https" ? Env(getenv, "HTTPS_PROXY").or_else([&] { return Env(getenv, "https_proxy"); })
                                   : Env(getenv, "HTTP_PROXY").or_else([&] { return Env(getenv, "http_proxy"); });
  if (!proxy) return "";
  auto no_proxy = Env(getenv, "NO_PROXY").or_else([&] { return Env(getenv, "no_proxy"); });
  if (no_proxy && Excluded(*no_proxy, t)) return "";
  if (proxy->find("://") == std::string::npos) return "http://" + *proxy;
  return *proxy;
}

}  // namespace http
