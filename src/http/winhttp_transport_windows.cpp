// Hops over WinHTTP, in its synchronous mode. Every wait is bounded by the
// smaller of its own limit (connect_timeout for name lookup and connecting,
// idle_timeout for the header and each read of the body) and what is left of
// the call's deadline; the limits are set again before each wait.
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
#include <memory>
#include <vector>

#include "base/file.h"
#include "base/text.h"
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

constexpr const wchar_t* kUserAgent = L"cvl-cli/1.0.0";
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

// The limit of one wait: `limit` (0: none), cut to what is left of the
// deadline. Never 0, which WinHTTP would take for "no limit".
int WaitMs(std::chrono::milliseconds limit, const std::optional<Clock::time_point>& deadline) {
  long long ms = limit.count() > 0 ? limit.count() : INT_MAX;
  if (deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    ms = std::min(ms, std::max<long long>(left, 1));
  }
  return static_cast<int>(std::clamp<long long>(ms, 1, INT_MAX));
}

// Host and port of the proxy URL, as WinHttpOpen takes them ("host:port"),
// and its user and password, percent-decoded.
struct ProxySetting {
  std::wstring host_port;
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
  // host, [IPv6] or host:port; the port 1 to 65535, 1080 when not given.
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
  if (host.empty() || host == "[]" || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  if (port.empty()) port = "1080";
  if (int number = std::stoi(port); number < 1 || number > 65535) return std::nullopt;
  out.host_port = Widen(host + ":" + port);
  error.clear();
  return out;
}

// The trusted CAs of SSL_CERT_FILE and SSL_CERT_DIR (every PEM file in it),
// in a store in memory.
std::optional<std::string> AddPemCertificates(HCERTSTORE store, const std::string& pem) {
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
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                              der.data(), &size, nullptr, nullptr))
      continue;
    CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_ALWAYS, nullptr);
  }
  return std::nullopt;
}

std::optional<std::string> LoadTrustedCAs(HCERTSTORE store, const std::optional<std::string>& file,
                                          const std::optional<std::string>& dir) {
  if (file) {
    auto pem = base::ReadFile(*file, {.max_bytes = base::kMaxInputBytes});
    if (!pem) return "error setting certificate file: " + *file;
    AddPemCertificates(store, *pem);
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
  PCERT_EXTENSION ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension,
                                          cert->pCertInfo->rgExtension);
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

// Checks the server certificate of the connection behind `request`: it must
// chain to one of the CAs in `roots` only, be valid now and name `host`.
std::optional<std::string> CheckServerCertificate(HINTERNET request, HCERTSTORE roots, const std::string& host) {
  PCCERT_CONTEXT raw = nullptr;
  DWORD size = sizeof raw;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw, &size) || !raw)
    return "SSL: the server sent no certificate";
  Cert cert(raw);

  // wine's crypt32 takes only the size of the configuration up to the
  // exclusive root; Windows accepts that size as well.
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
  config.hExclusiveRoot = roots;
  HCERTCHAINENGINE raw_engine = nullptr;
  if (!CertCreateCertificateChainEngine(&config, &raw_engine)) return "SSL: could not set up the certificate check";
  std::unique_ptr<void, EngineFree> engine(raw_engine);

  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT raw_chain = nullptr;
  if (!CertGetCertificateChain(raw_engine, cert.get(), nullptr, cert->hCertStore, &para, 0, nullptr, &raw_chain))
    return kUnknownIssuer;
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
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &result))
    return kUnknownIssuer;
  if (result.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH) || (ip && !CertificateNamesIp(cert.get(), *ip)))
    return "SSL: no alternative certificate subject name matches target host name '" + host + "'";
  if (result.dwError == static_cast<DWORD>(CERT_E_EXPIRED)) return "SSL certificate problem: certificate has expired";
  if (result.dwError != 0) return kUnknownIssuer;
  return std::nullopt;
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

// Whether the proxy refuses the tunnel to target, and its status then.
// WinHTTP (wine's at least) goes on with the TLS handshake after a refused
// CONNECT and reports only that the handshake failed; so, after such a
// failure, the CONNECT is asked once more here, on a socket of our own, to
// name the real cause.
std::optional<std::string> TunnelRefused(const ProxySetting& proxy, const Target& target, int wait_ms) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return std::nullopt;
  std::optional<std::string> refused;
  std::string host_port = Narrow(proxy.host_port);
  size_t colon = host_port.rfind(':');
  std::string host = host_port.substr(0, colon);
  if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), host_port.substr(colon + 1).c_str(), &hints, &found) == 0) {
    for (addrinfo* a = found; a && !refused; a = a->ai_next) {
      SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
      if (s == INVALID_SOCKET) continue;
      DWORD ms = static_cast<DWORD>(wait_ms);
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
      setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
      std::string authority = (target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host) +
                              ":" + target.port;
      std::string ask = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
      char line[64] = {};
      if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 &&
          send(s, ask.data(), static_cast<int>(ask.size()), 0) == static_cast<int>(ask.size()) &&
          recv(s, line, sizeof line - 1, 0) > 12) {
        // "HTTP/1.1 403 Forbidden"
        std::string_view status(line);
        if (status.starts_with("HTTP/") && status.find(' ') != std::string_view::npos) {
          std::string code(status.substr(status.find(' ') + 1, 3));
          if (code != "200" && code.find_first_not_of("0123456789") == std::string::npos)
            refused = "CONNECT tunnel failed, response " + code;
        }
      }
      closesocket(s);
      break;
    }
    freeaddrinfo(found);
  }
  WSACleanup();
  return refused;
}

// WinHTTP's time-out; wine's passes on the socket's own (WSAETIMEDOUT).
bool IsTimeout(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT; }

void SetWaits(HINTERNET request, int resolve_connect_ms, int wait_ms) {
  WinHttpSetTimeouts(request, resolve_connect_ms, resolve_connect_ms, wait_ms, wait_ms);
  DWORD header_ms = static_cast<DWORD>(wait_ms);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &header_ms, sizeof header_ms);
}

class WinHttpTransport final : public Transport {
 public:
  base::Result<> Ready() override { return {}; }
  std::optional<std::string> Run(const Options& opts, const HopRequest& req, HopEvents& events) override;
};

std::optional<std::string> WinHttpTransport::Run(const Options& opts, const HopRequest& req, HopEvents& events) {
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
  Handle session(WinHttpOpen(kUserAgent, proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                             proxy ? proxy->host_port.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return ErrorText(GetLastError());
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);

  INTERNET_PORT port = static_cast<INTERNET_PORT>(std::stoi(target->port));
  Handle connection(WinHttpConnect(session.get(), Widen(target->host).c_str(), port, 0));
  if (!connection) return ErrorText(GetLastError());
  Handle request(WinHttpOpenRequest(connection.get(), Widen(req.method).c_str(), Widen(path).c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                                        (secure ? WINHTTP_FLAG_SECURE : 0)));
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
  static const std::string kEmpty;
  const std::string& body = req.body ? *req.body : kEmpty;
  if (body.size() > ULONG_MAX) return "request body too large";

  auto waiting_failed = [&](DWORD code, const char* phase) -> std::string {
    if (!IsTimeout(code)) return ErrorText(code);
    if (req.deadline && Clock::now() >= *req.deadline) {
      auto total = opts.timeout.count();
      return "timed out after " + std::to_string(total) + " ms";
    }
    if (std::string_view(phase) == "connect")
      return "connection timed out after " + std::to_string(opts.connect_timeout.count()) + " ms";
    return "no data received for " + std::to_string(opts.idle_timeout.count()) + " ms (idle timeout)";
  };

  SetWaits(h, WaitMs(opts.connect_timeout, req.deadline), WaitMs(opts.idle_timeout, req.deadline));
  if (!WinHttpSendRequest(h, headers.c_str(), static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0,
                          static_cast<DWORD>(body.size()), 0)) {
    DWORD code = GetLastError();
    if (proxy && secure && code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR) {
      if (auto refused = TunnelRefused(*proxy, *target, WaitMs(opts.connect_timeout, req.deadline))) return refused;
    }
    return waiting_failed(code, "connect");
  }
  if (roots) {
    if (auto bad = CheckServerCertificate(h, roots.get(), target->host)) return bad;
  }
  for (size_t sent = 0; sent < body.size();) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(body.size() - sent, kReadChunk));
    DWORD written = 0;
    SetWaits(h, WaitMs(opts.connect_timeout, req.deadline), WaitMs(opts.idle_timeout, req.deadline));
    if (!WinHttpWriteData(h, body.data() + sent, chunk, &written)) return waiting_failed(GetLastError(), "send");
    sent += written;
  }

  SetWaits(h, WaitMs(opts.connect_timeout, req.deadline), WaitMs(opts.idle_timeout, req.deadline));
  if (!WinHttpReceiveResponse(h, nullptr)) {
    DWORD code = GetLastError();
    // A connection closed before any byte of an answer.
    if (code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE || code == ERROR_WINHTTP_CONNECTION_ERROR)
      return "Empty reply from server";
    return waiting_failed(code, "header");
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
  const std::optional<uint64_t> length = chunked ? std::nullopt : *announced;
  if (events.on_header && !events.on_header(header)) return std::nullopt;
  if (req.method == "HEAD" || status == 204 || status == 304) return std::nullopt;

  std::vector<char> buffer(kReadChunk);
  uint64_t received = 0;
  // Whatever has arrived is handed on at once: the read asks for no more
  // than is there (WinHTTP would wait to fill the buffer, and under wine
  // drop what it had when the wait times out).
  auto failed_read = [&](DWORD code) -> std::string {
    if (IsTimeout(code)) return waiting_failed(code, "body");
    return winhttp::BodyReadFailure(code, chunked, length, received);
  };
  for (;;) {
    SetWaits(h, WaitMs(opts.connect_timeout, req.deadline), WaitMs(opts.idle_timeout, req.deadline));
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
