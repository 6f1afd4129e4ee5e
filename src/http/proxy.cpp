#include "http/proxy.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/percent.h"
#include "base/quote.h"
#include "http/url.h"

namespace http {
namespace {

std::optional<std::string> Env(const Getenv& getenv, const char* name) { return base::NonEmptyEnv(getenv, name); }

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
    std::string entry = base::AsciiLower(base::TrimBlanks(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (EntryMatches(entry, t, ip)) return true;
  }
  return false;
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

constexpr std::string_view kHidden = "xxxxx";

}  // namespace

std::string RedactProxy(std::string_view message, std::string_view proxy) {
  auto span = PasswordSpan(proxy);
  if (!span) return std::string(message);
  const std::string_view password = proxy.substr(span->first, span->second - span->first);
  const std::string decoded = base::PercentDecoded(password);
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

base::Result<> UsableProxy(std::string_view proxy) {
  auto scheme_end = proxy.find("://");
  size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  auto at = proxy.rfind('@');
  if (at == std::string_view::npos || at < start) return {};
  if (base::PercentDecoded(proxy.substr(start, at - start)).find('\0') != std::string::npos)
    return base::Fail("proxy URL: a NUL byte (%00) in its user name or password");
  return {};
}

base::Result<Target> ParseTarget(std::string_view text) {
  auto url = ParseUrl(text);
  if (!url) return std::unexpected(url.error());
  Target t;
  t.scheme = url->scheme;
  if (t.scheme != "http" && t.scheme != "https") {
    return base::Fail("unsupported protocol scheme " + base::Quote(t.scheme));
  }
  const std::string authority_text = url->authority.value_or("");
  std::string_view authority = authority_text;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return base::Fail("bad IPv6 address in URL");
    t.host = base::AsciiLower(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return base::Fail("bad IPv6 address in URL");
    if (!after.empty()) port = after.substr(1);
  } else {
    auto colon = authority.rfind(':');
    t.host = base::AsciiLower(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (t.host.empty()) return base::Fail("no host in URL");
  if (port.empty()) {
    t.port = t.scheme == "https" ? "443" : "80";
  } else {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoul(std::string(port)) > 65535) {
      return base::Fail("port number in URL is not a decimal number between 0 and 65535");
    }
    t.port = std::to_string(std::stoul(std::string(port)));
  }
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
