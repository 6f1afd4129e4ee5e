// Hops over WinHTTP, in its synchronous mode. Connecting (the name, the
// connection, the proxy's tunnel and the TLS handshake) has connect_timeout
// in all, from the start of the hop; every wait once the request goes out
// (sending it, the header, each read of the body) has idle_timeout; the
// call's deadline cuts both. WinHttpSendRequest does all of connecting and
// sends the request head (wine's also reads the header of a request without
// a body), so the stages are told apart by WinHTTP's status notifications,
// which also set the waits of the next stage, and name the failures.
//
// WinHTTP's own redirect handling, decompression and certificate checks are
// not used: redirects and gzip are the shared code's, and when SSL_CERT_FILE
// or SSL_CERT_DIR is set the server's certificate is checked here against
// those CAs, after the handshake and before any byte of the body goes out.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "base/ascii.h"
#include "base/file.h"
#include "base/percent.h"
#include "base/wide_windows.h"
#include "http/framing.h"
#include "http/proxy.h"
#include "http/transport.h"
#include "http/url.h"
#include "http/winhttp_failure_windows.h"

namespace http {
namespace {

using Clock = std::chrono::steady_clock;
using base::Narrow;
using base::Widen;
using winhttp::ErrorText;

constexpr size_t kReadChunk = 64 * 1024;

struct HandleClose {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleClose>;

struct StoreClose {
  void operator()(HCERTSTORE s) const { CertCloseStore(s, 0); }
};
using Store = std::unique_ptr<void, StoreClose>;

struct CertFree {
  void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
using Cert = std::unique_ptr<const CERT_CONTEXT, CertFree>;

struct ChainFree {
  void operator()(PCCERT_CHAIN_CONTEXT c) const { CertFreeCertificateChain(c); }
};
struct EngineFree {
  void operator()(HCERTCHAINENGINE e) const { CertFreeCertificateChainEngine(e); }
};

std::optional<std::string> Env(const Options& opts, const char* name) { return base::NonEmptyEnv(opts.getenv, name); }

// Host and port of the proxy URL, as WinHttpOpen takes them ("host:port")
// and as errors name them (the host without brackets), and its user and
// password, percent-decoded.
struct ProxySetting {
  std::wstring host_port;
  std::string host;
  std::string port;
  std::wstring user;
  std::wstring password;
};

std::optional<ProxySetting> ParseProxy(const std::string& proxy, std::string& error) {
  std::string text = proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
  auto url = ParseUrl(text);
  if (url && url->scheme != "http") {
    error = "Unsupported proxy scheme for '" + text + "'";
    return std::nullopt;
  }
  error = "Unsupported proxy syntax in '" + text + "'";
  if (!url || !url->authority) return std::nullopt;
  std::string authority = *url->authority;
  ProxySetting out;
  if (size_t at = authority.rfind('@'); at != std::string::npos) {
    std::string userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    size_t colon = userinfo.find(':');
    out.user = Widen(base::PercentDecoded(userinfo.substr(0, colon)));
    if (colon != std::string::npos) out.password = Widen(base::PercentDecoded(userinfo.substr(colon + 1)));
  }
  // host, [IPv6] or host:port; the port decimal digits up to 65535, leading
  // zeros and all (as libcurl reads it), 1080 when not given.
  std::string host = authority;
  std::string port;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string::npos || (close + 1 < host.size() && host[close + 1] != ':')) return std::nullopt;
    port = close + 1 < host.size() ? host.substr(close + 2) : "";
    host = host.substr(0, close + 1);
  } else if (size_t colon = host.find(':'); colon != std::string::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty() || host == "[]" || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  if (port.empty()) port = "1080";
  port.erase(0, std::min(port.find_first_not_of('0'), port.size() - 1));
  if (port.size() > 5 || std::stoi(port) > 65535) return std::nullopt;
  out.host_port = Widen(host + ":" + port);
  out.host = host.starts_with('[') ? host.substr(1, host.size() - 2) : host;
  out.port = port;
  error.clear();
  return out;
}

// The trusted CAs of SSL_CERT_FILE and SSL_CERT_DIR (every PEM file in it),
// in a store in memory. Adds the certificates of one PEM text; how many.
int AddPemCertificates(HCERTSTORE store, const std::string& pem) {
  int added = 0;
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  for (size_t pos = pem.find(kBegin); pos != std::string::npos; pos = pem.find(kBegin, pos)) {
    size_t end = pem.find(kEnd, pos);
    if (end == std::string::npos) break;
    end += kEnd.size();
    std::string block = pem.substr(pos, end - pos);
    pos = end;
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr))
      continue;
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &size, nullptr, nullptr))
      continue;
    if (CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_ALWAYS, nullptr))
      ++added;
  }
  return added;
}

std::optional<std::string> LoadTrustedCAs(HCERTSTORE store, const std::optional<std::string>& file,
                                          const std::optional<std::string>& dir) {
  if (file) {
    // As OpenSSL, a file that yields no certificate is an error; a
    // directory is only looked in.
    auto pem = base::ReadFile(*file, {.max_bytes = base::kMaxInputBytes});
    if (!pem || AddPemCertificates(store, *pem) == 0) return "error setting certificate file: " + *file;
  }
  if (dir) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(Widen(*dir)), ec)) {
      std::error_code type_ec;
      if (!entry.is_regular_file(type_ec)) continue;
      auto pem = base::ReadFile(Narrow(entry.path().wstring()), {.max_bytes = base::kMaxInputBytes});
      if (pem) AddPemCertificates(store, *pem);
    }
  }
  return std::nullopt;
}

std::string Base64(const std::string& bytes) {
  DWORD size = 0;
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  if (!CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, nullptr, &size)) return "";
  std::string text(size, '\0');
  if (!CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, text.data(), &size)) return "";
  text.resize(size);
  return text;
}

// Whether host is an IP address literal, and its bytes.
std::optional<std::vector<BYTE>> IpBytes(const std::string& host) {
  std::vector<BYTE> bytes(16);
  std::wstring wide = Widen(host);
  IN_ADDR v4{};
  IN6_ADDR v6{};
  if (InetPtonW(AF_INET, wide.c_str(), &v4) == 1) {
    bytes.assign(reinterpret_cast<BYTE*>(&v4), reinterpret_cast<BYTE*>(&v4) + 4);
    return bytes;
  }
  if (InetPtonW(AF_INET6, wide.c_str(), &v6) == 1) {
    bytes.assign(reinterpret_cast<BYTE*>(&v6), reinterpret_cast<BYTE*>(&v6) + 16);
    return bytes;
  }
  return std::nullopt;
}

// Whether the certificate names the IP address among its subject
// alternative names (the system's SSL policy matches DNS names only).
bool CertificateNamesIp(PCCERT_CONTEXT cert, const std::vector<BYTE>& ip) {
  PCERT_EXTENSION ext =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension);
  if (!ext) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
    return false;
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == ip.size() &&
            std::equal(ip.begin(), ip.end(), entry.IPAddress.pbData);
  }
  LocalFree(names);
  return found;
}

constexpr const char kUnknownIssuer[] = "SSL certificate problem: unable to get local issuer certificate";

// Checks a server certificate (`sent` holds the other certificates the
// server sent): it must chain to one of the CAs in `roots` only (null: the
// system's trusted roots), be valid now and name `host`.
std::optional<std::string> CheckCertificate(PCCERT_CONTEXT cert, HCERTSTORE sent, HCERTSTORE roots,
                                            const std::string& host) {
  // wine's crypt32 takes only the size of the configuration up to the
  // exclusive root; Windows accepts that size as well.
  HCERTCHAINENGINE raw_engine = nullptr;  // the system's
  std::unique_ptr<void, EngineFree> engine;
  if (roots) {
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
    config.hExclusiveRoot = roots;
    if (!CertCreateCertificateChainEngine(&config, &raw_engine)) return "SSL: could not set up the certificate check";
    engine.reset(raw_engine);
  }

  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT raw_chain = nullptr;
  if (!CertGetCertificateChain(raw_engine, cert, nullptr, sent, &para, 0, nullptr, &raw_chain)) return kUnknownIssuer;
  std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(raw_chain);

  DWORD status = chain->TrustStatus.dwErrorStatus &
                 ~static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) return "SSL certificate problem: certificate has expired";
  if (status != 0) return kUnknownIssuer;

  auto ip = IpBytes(host);
  std::wstring wide_host = Widen(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA extra{};
  extra.cbSize = sizeof extra;
  extra.dwAuthType = AUTHTYPE_SERVER;
  extra.fdwChecks = ip ? SECURITY_FLAG_IGNORE_CERT_CN_INVALID : 0;
  extra.pwszServerName = wide_host.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &extra;
  CERT_CHAIN_POLICY_STATUS result{};
  result.cbSize = sizeof result;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &result)) return kUnknownIssuer;
  if (result.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH) || (ip && !CertificateNamesIp(cert, *ip)))
    return "SSL: no alternative certificate subject name matches target host name '" + host + "'";
  if (result.dwError == static_cast<DWORD>(CERT_E_EXPIRED)) return "SSL certificate problem: certificate has expired";
  if (result.dwError != 0) return kUnknownIssuer;
  return std::nullopt;
}

// The same for the certificate of the connection behind `request`.
std::optional<std::string> CheckServerCertificate(HINTERNET request, HCERTSTORE roots, const std::string& host) {
  PCCERT_CONTEXT raw = nullptr;
  DWORD size = sizeof raw;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw, &size) || !raw)
    return "SSL: the server sent no certificate";
  Cert cert(raw);
  return CheckCertificate(cert.get(), cert->hCertStore, roots, host);
}

// The lines of a header of the final response, in order.
std::vector<std::string> QueryHeaderLines(HINTERNET request, DWORD query) {
  std::vector<std::string> lines;
  for (DWORD index = 0;;) {
    DWORD bytes = 0;
    DWORD current = index;
    WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes, &current);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) break;
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    current = index;
    if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes, &current)) break;
    value.resize(bytes / sizeof(wchar_t));
    lines.emplace_back(base::TrimBlanks(Narrow(value)));
    if (current == index) break;
    index = current;
  }
  return lines;
}

// A header of the final response; every line of that name joined by ", ".
std::string QueryHeader(HINTERNET request, DWORD query) {
  std::string joined;
  for (const std::string& line : QueryHeaderLines(request, query)) {
    if (!joined.empty()) joined += ", ";
    joined += line;
  }
  return joined;
}

// What a handshake of our own, on a socket of our own, shows of a peer whose
// handshake with WinHTTP failed without a reason: whether the proxy refuses
// the tunnel (WinHTTP, wine's at least, goes on with the handshake after a
// refused CONNECT and reports only that the handshake failed), and whether
// the peer answers a TLS ClientHello with something that is not TLS.
struct Diagnosis {
  std::optional<std::string> refused;  // "CONNECT tunnel failed, response 403"
  winhttp::Handshake handshake = winhttp::Handshake::kUnknown;
  // What is wrong with the certificate the peer showed, checked against the
  // system's roots (wine's WinHTTP reports a certificate it rejects as a
  // failed handshake, without the reason).
  std::optional<std::string> certificate;
};

std::string U16(size_t v) { return {static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)}; }
std::string U24(size_t v) { return static_cast<char>((v >> 16) & 0xff) + U16(v); }

// A TLS 1.2 ClientHello that a TLS server answers with its hello and its
// certificate (in the clear, in 1.2) or with an alert: the server name, the
// usual groups, signature algorithms and AES-GCM suites, no session.
std::string ClientHello(const std::string& host) {
  std::string extensions;
  if (!IpBytes(host)) {
    std::string name = std::string(1, '\0') + U16(host.size()) + host;
    std::string list = U16(name.size()) + name;
    extensions += U16(0x0000) + U16(list.size()) + list;
  }
  std::string groups = U16(4) + U16(0x001d) + U16(0x0017);
  extensions += U16(0x000a) + U16(groups.size()) + groups;
  extensions += U16(0x000b) + U16(2) + std::string("\x01\x00", 2);
  std::string algorithms = U16(8) + U16(0x0804) + U16(0x0401) + U16(0x0403) + U16(0x0503);
  extensions += U16(0x000d) + U16(algorithms.size()) + algorithms;
  std::string suites = U16(0xc02f) + U16(0xc02b) + U16(0xc030) + U16(0xc02c) + U16(0x009c);
  std::string hello = std::string("\x03\x03", 2) + std::string(32, '\x5a') + std::string(1, '\0') + U16(suites.size()) +
                      suites + std::string("\x01\x00", 2) + U16(extensions.size()) + extensions;
  std::string handshake = "\x01" + U24(hello.size()) + hello;
  return std::string("\x16\x03\x01", 3) + U16(handshake.size()) + handshake;
}

// The certificates of the server's Certificate message, read from `s` after
// the ClientHello: the leaf first. Empty when the server answered otherwise.
std::vector<std::string> ServerCertificates(SOCKET s, bool& not_tls) {
  std::string records;   // as read
  std::string messages;  // the handshake messages they carry
  char buf[4096];
  auto fill = [&](size_t want) {
    while (records.size() < want && records.size() < (1 << 20)) {
      int n = recv(s, buf, sizeof buf, 0);
      if (n <= 0) return false;
      records.append(buf, static_cast<size_t>(n));
    }
    return records.size() >= want;
  };
  for (size_t pos = 0;;) {
    if (!fill(pos + 5)) return {};
    auto type = static_cast<unsigned char>(records[pos]);
    if (pos == 0 && type != 0x15 && type != 0x16) not_tls = true;
    if (type != 0x16) return {};
    size_t length = static_cast<unsigned char>(records[pos + 3]) << 8 | static_cast<unsigned char>(records[pos + 4]);
    if (!fill(pos + 5 + length)) return {};
    messages += records.substr(pos + 5, length);
    pos += 5 + length;
    // Every complete message so far: the Certificate one (type 11) holds a
    // list of certificates, each with a 3-byte length.
    for (size_t at = 0; at + 4 <= messages.size();) {
      auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(messages[i])); };
      size_t size = byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
      if (at + 4 + size > messages.size()) break;
      if (byte(at) == 11) {
        std::vector<std::string> certificates;
        for (size_t c = at + 7; c + 3 <= at + 4 + size;) {
          size_t der = byte(c) << 16 | byte(c + 1) << 8 | byte(c + 2);
          if (c + 3 + der > at + 4 + size) break;
          certificates.push_back(messages.substr(c + 3, der));
          c += 3 + der;
        }
        return certificates;
      }
      at += 4 + size;
    }
  }
}

// The verdict on those certificates, against the system's roots.
std::optional<std::string> CheckPeerCertificates(const std::vector<std::string>& certificates,
                                                 const std::string& host) {
  Store store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!store || certificates.empty()) return std::nullopt;
  PCCERT_CONTEXT leaf = nullptr;
  for (const std::string& der : certificates) {
    PCCERT_CONTEXT added = nullptr;
    CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                     static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, leaf ? nullptr : &added);
    if (!leaf) leaf = added;
  }
  if (!leaf) return std::nullopt;
  Cert cert(leaf);
  return CheckCertificate(cert.get(), store.get(), nullptr, host);
}

Diagnosis DiagnoseHandshake(const std::optional<ProxySetting>& proxy, const Target& target, int wait_ms,
                            bool check_certificate) {
  Diagnosis result;
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return result;
  std::string host = target.host;
  std::string port = target.port;
  if (proxy) {
    host = proxy->host;
    port = proxy->port;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) == 0) {
    for (addrinfo* a = found; a; a = a->ai_next) {
      SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
      if (s == INVALID_SOCKET) continue;
      DWORD ms = static_cast<DWORD>(wait_ms);
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
      setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
      auto send_all = [s](const std::string& bytes) {
        return send(s, bytes.data(), static_cast<int>(bytes.size()), 0) == static_cast<int>(bytes.size());
      };
      bool tunnel = connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0;
      if (tunnel && proxy) {
        std::string authority =
            (target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host) + ":" + target.port;
        std::string answer;
        char buf[512];
        std::string ask = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
        if (!proxy->user.empty())
          ask += "Proxy-Authorization: Basic " + Base64(Narrow(proxy->user) + ":" + Narrow(proxy->password)) + "\r\n";
        tunnel = send_all(ask + "\r\n");
        while (tunnel && answer.find("\r\n\r\n") == std::string::npos && answer.size() < 8192) {
          int n = recv(s, buf, sizeof buf, 0);
          if (n <= 0) tunnel = false;
          else answer.append(buf, static_cast<size_t>(n));
        }
        // "HTTP/1.1 403 Forbidden"
        size_t sp = answer.find(' ');
        std::string code = sp == std::string::npos ? "" : answer.substr(sp + 1, 3);
        if (answer.starts_with("HTTP/") && code.size() == 3 &&
            code.find_first_not_of("0123456789") == std::string::npos && code != "200") {
          result.refused = "CONNECT tunnel failed, response " + code;
          tunnel = false;
        }
      }
      if (tunnel && send_all(ClientHello(target.host))) {
        bool not_tls = false;
        auto certificates = ServerCertificates(s, not_tls);
        if (not_tls) result.handshake = winhttp::Handshake::kNotTls;
        if (check_certificate) result.certificate = CheckPeerCertificates(certificates, target.host);
      }
      closesocket(s);
      break;
    }
    freeaddrinfo(found);
  }
  WSACleanup();
  return result;
}

// WinHTTP's time-out; wine's passes on the socket's own (WSAETIMEDOUT).
bool IsTimeout(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT; }

void SetWaits(HINTERNET request, int resolve_connect_ms, int wait_ms) {
  WinHttpSetTimeouts(request, resolve_connect_ms, resolve_connect_ms, wait_ms, wait_ms);
  DWORD header_ms = static_cast<DWORD>(wait_ms);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &header_ms, sizeof header_ms);
}

// The limit of the waits of one stage of a hop: `limit` from `start` (0:
// none), cut by the call's deadline; and whether the deadline is what binds.
struct StageLimit {
  std::optional<Clock::time_point> end;
  bool call_deadline = false;

  StageLimit(Clock::time_point start, std::chrono::milliseconds limit,
             const std::optional<Clock::time_point>& deadline) {
    if (limit.count() > 0) end = start + limit;
    if (deadline && (!end || *deadline <= *end)) {
      end = deadline;
      call_deadline = true;
    }
  }
  // What is left, in milliseconds, for WinHTTP: at least 1, since 0 would
  // mean no limit.
  int LeftMs() const {
    if (!end) return INT_MAX;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*end - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, INT_MAX));
  }
  // Whether a wait that just ended had run to the limit (give or take the
  // clock's grain).
  bool RanOut() const { return end && Clock::now() + std::chrono::milliseconds(50) >= *end; }
};

// The hop's status notifications, as they come: certificate faults, how far
// the connection got, and the moment the request goes out, when the waits of
// connecting give way to those of the exchange.
struct HopWatch {
  DWORD secure_flags = 0;
  bool connected = false;
  bool sending = false;
  std::function<void()> on_connecting;
  std::function<void()> on_sending;
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* watch = reinterpret_cast<HopWatch*>(context);
  if (!watch) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info && length >= sizeof(DWORD)) watch->secure_flags |= *static_cast<const DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER:
      if (watch->on_connecting) watch->on_connecting();
      break;
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER: watch->connected = true; break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      if (!watch->sending && watch->on_sending) watch->on_sending();
      watch->sending = true;
      break;
    default: break;
  }
}

class WinHttpTransport final : public Transport {
 public:
  base::Result<> Ready() override { return {}; }
  std::optional<std::string> Run(const Options& opts, const HopRequest& req, HopEvents& events) override;
};

std::optional<std::string> WinHttpTransport::Run(const Options& opts, const HopRequest& req, HopEvents& events) {
  const Clock::time_point hop_start = Clock::now();
  auto target = ParseTarget(req.url);
  if (!target) return target.error().message;
  auto url = ParseUrl(req.url);
  if (!url) return url.error().message;
  std::string path = url->path.empty() ? "/" : url->path;
  if (url->query) path += "?" + *url->query;
  const bool secure = target->scheme == "https";

  // A session per hop: the proxy is a setting of the session (WinHTTP under
  // wine ignores one set on the request).
  std::optional<ProxySetting> proxy;
  if (!req.proxy.empty()) {
    std::string error;
    proxy = ParseProxy(req.proxy, error);
    if (!proxy) return error;
  }
  // Port 0 can't be connected to; WinHTTP would take it for the default.
  if (proxy && proxy->port == "0") {
    return winhttp::ConnectFailureText({.code = ERROR_WINHTTP_CANNOT_CONNECT,
                                        .via_proxy = true,
                                        .secure = secure,
                                        .host = proxy->host,
                                        .port = proxy->port,
                                        .target_host = target->host,
                                        .elapsed_ms = 0});
  }
  Handle session(WinHttpOpen(Widen(UserAgent()).c_str(),
                             proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                             proxy ? proxy->host_port.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return ErrorText(GetLastError());
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);

  INTERNET_PORT port = static_cast<INTERNET_PORT>(std::stoi(target->port));
  Handle connection(WinHttpConnect(session.get(), Widen(target->host).c_str(), port, 0));
  if (!connection) return ErrorText(GetLastError());
  Handle request(WinHttpOpenRequest(
      connection.get(), Widen(req.method).c_str(), Widen(path).c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES,
      WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY | (secure ? WINHTTP_FLAG_SECURE : 0)));
  if (!request) return ErrorText(GetLastError());
  HINTERNET h = request.get();

  DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_KEEP_ALIVE;
  WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  if (proxy && !proxy->user.empty()) {
    WinHttpSetOption(h, WINHTTP_OPTION_PROXY_USERNAME, proxy->user.data(), static_cast<DWORD>(proxy->user.size()));
    WinHttpSetOption(h, WINHTTP_OPTION_PROXY_PASSWORD, proxy->password.data(),
                     static_cast<DWORD>(proxy->password.size()));
  }

  // With CAs of its own the check is ours: WinHTTP accepts any certificate,
  // and nothing but the request head is sent before it is checked.
  auto ca_file = Env(opts, "SSL_CERT_FILE");
  auto ca_dir = Env(opts, "SSL_CERT_DIR");
  Store roots;
  if (secure && (ca_file || ca_dir)) {
    roots.reset(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!roots) return "out of memory";
    if (auto error = LoadTrustedCAs(roots.get(), ca_file, ca_dir)) return error;
    DWORD ignore = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                   SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    WinHttpSetOption(h, WINHTTP_OPTION_SECURITY_FLAGS, &ignore, sizeof ignore);
  }

  std::wstring headers = L"Accept-Encoding: gzip\r\n";
  if (!req.content_type.empty()) headers += L"Content-Type: " + Widen(req.content_type) + L"\r\n";
  // As libcurl: user information in the URL goes as Basic credentials, user
  // and password percent-decoded (a redirect may carry them).
  if (size_t at = url->authority ? url->authority->rfind('@') : std::string::npos; at != std::string::npos) {
    std::string userinfo = url->authority->substr(0, at);
    size_t colon = userinfo.find(':');
    std::string credentials = base::PercentDecoded(userinfo.substr(0, colon)) + ":" +
                              (colon == std::string::npos ? "" : base::PercentDecoded(userinfo.substr(colon + 1)));
    if (credentials.find('\0') != std::string::npos) return "URL using bad/illegal format or missing URL";
    headers += L"Authorization: Basic " + Widen(Base64(credentials)) + L"\r\n";
  }
  static const std::string kEmpty;
  const std::string& body = req.body ? *req.body : kEmpty;
  if (body.size() > ULONG_MAX) return "request body too large";

  // Connecting (name, connection, the proxy's tunnel, the handshake) has
  // connect_timeout in all, counted from the start of the hop; each later
  // wait has idle_timeout. The call's deadline cuts both.
  const StageLimit connecting(hop_start, opts.connect_timeout, req.deadline);
  auto exchange_limit = [&] { return StageLimit(Clock::now(), opts.idle_timeout, req.deadline); };
  auto elapsed_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hop_start).count();
  };
  HopWatch watch;
  watch.on_connecting = [&] { SetWaits(h, connecting.LeftMs(), connecting.LeftMs()); };
  watch.on_sending = [&] {
    int wait = exchange_limit().LeftMs();
    SetWaits(h, wait, wait);
  };
  auto context = reinterpret_cast<DWORD_PTR>(&watch);
  WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  WinHttpSetStatusCallback(h, OnStatus,
                           WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER |
                               WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
                           0);

  // Once the request is out, a wait that runs out is the call's deadline
  // (libcurl's words, with what of the body had come) or the idle limit.
  uint64_t received = 0;
  std::optional<uint64_t> length;
  auto exchange_failed = [&](DWORD code, const StageLimit& limit) -> std::string {
    if (!IsTimeout(code)) return ErrorText(code);
    if (limit.call_deadline) return winhttp::OperationTimeout(elapsed_ms(), received, length);
    return "no data received for " + std::to_string(opts.idle_timeout.count()) + " ms (idle timeout)";
  };

  SetWaits(h, connecting.LeftMs(), connecting.LeftMs());
  if (!WinHttpSendRequest(h, headers.c_str(), static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0,
                          static_cast<DWORD>(body.size()), context)) {
    DWORD code = GetLastError();
    if (watch.sending) return exchange_failed(code, exchange_limit());
    winhttp::ConnectFailure failure{.code = code,
                                    .secure_flags = watch.secure_flags,
                                    .connected = watch.connected,
                                    .out_of_time = connecting.RanOut(),
                                    .call_deadline = connecting.call_deadline,
                                    .via_proxy = proxy.has_value(),
                                    .secure = secure,
                                    .host = proxy ? proxy->host : target->host,
                                    .port = proxy ? proxy->port : target->port,
                                    .target_host = target->host,
                                    .elapsed_ms = elapsed_ms()};
    // A handshake that failed in time, for no reason WinHTTP gives.
    if (secure && code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR && !watch.secure_flags && !failure.out_of_time) {
      // WinHTTP checked the certificate unless we check it ourselves.
      Diagnosis diagnosis = DiagnoseHandshake(proxy, *target, connecting.LeftMs(), !roots);
      if (diagnosis.refused) return diagnosis.refused;
      if (diagnosis.certificate) return diagnosis.certificate;
      failure.handshake = diagnosis.handshake;
    }
    return winhttp::ConnectFailureText(failure);
  }
  if (roots) {
    if (auto bad = CheckServerCertificate(h, roots.get(), target->host)) return bad;
  }
  for (size_t sent = 0; sent < body.size();) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(body.size() - sent, kReadChunk));
    DWORD written = 0;
    StageLimit limit = exchange_limit();
    SetWaits(h, limit.LeftMs(), limit.LeftMs());
    if (!WinHttpWriteData(h, body.data() + sent, chunk, &written)) return exchange_failed(GetLastError(), limit);
    sent += written;
  }

  StageLimit header_limit = exchange_limit();
  SetWaits(h, header_limit.LeftMs(), header_limit.LeftMs());
  if (!WinHttpReceiveResponse(h, nullptr)) {
    DWORD code = GetLastError();
    // A connection closed before any byte of an answer.
    if (code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE || code == ERROR_WINHTTP_CONNECTION_ERROR)
      return "Empty reply from server";
    return exchange_failed(code, header_limit);
  }

  HopHeader header;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX))
    return "invalid response from server";
  header.status = static_cast<long>(status);
  // Windows hands on a proxy's demand for credentials as the answer.
  if (status == HTTP_STATUS_PROXY_AUTH_REQ && proxy && secure)
    return "CONNECT tunnel failed, response " + std::to_string(status);
  header.location = QueryHeader(h, WINHTTP_QUERY_LOCATION);
  header.encoding = QueryHeader(h, WINHTTP_QUERY_CONTENT_ENCODING);
  // WinHTTP reads a length it can't make sense of as some number, and a
  // chunked body cut short as a whole one (wine's, at least): the framing is
  // checked here, the same way as on Linux.
  auto announced = ContentLength(QueryHeaderLines(h, WINHTTP_QUERY_CONTENT_LENGTH));
  if (!announced) return announced.error().message;
  const bool chunked = IsChunked(QueryHeader(h, WINHTTP_QUERY_TRANSFER_ENCODING));
  length = chunked ? std::nullopt : *announced;
  if (events.on_header && !events.on_header(header)) return std::nullopt;
  if (req.method == "HEAD" || status == 204 || status == 304) return std::nullopt;

  std::vector<char> buffer(kReadChunk);
  // Whatever has arrived is handed on at once: the read asks for no more
  // than is there (WinHTTP would wait to fill the buffer, and under wine
  // drop what it had when the wait times out).
  for (;;) {
    StageLimit limit = exchange_limit();
    SetWaits(h, limit.LeftMs(), limit.LeftMs());
    auto failed_read = [&](DWORD code) -> std::string {
      if (IsTimeout(code)) return exchange_failed(code, limit);
      return winhttp::BodyReadFailure(code, chunked, length, received);
    };
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(h, &available)) return failed_read(GetLastError());
    if (available == 0) break;
    DWORD got = 0;
    if (!WinHttpReadData(h, buffer.data(), std::min<DWORD>(available, static_cast<DWORD>(buffer.size())), &got))
      return failed_read(GetLastError());
    if (got == 0) break;
    received += got;
    if (events.on_body) {
      if (!events.on_body(std::string_view(buffer.data(), got))) return std::nullopt;
    }
  }
  return winhttp::BodyEndFailure(length, received);
}

}  // namespace

Transport& SystemTransport() {
  static WinHttpTransport transport;
  return transport;
}

}  // namespace http
