#include "http/winhttp_failure_windows.h"

#include <winhttp.h>

namespace http::winhttp {

std::string ErrorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "could not resolve host name";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "could not connect to server";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "connection reset by peer";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "invalid response from server";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA: return "SSL certificate problem: unable to get local issuer certificate";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "SSL: certificate subject name does not match target host name";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "SSL certificate problem: certificate has expired";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_INVALID_URL: return "URL rejected: malformed input to a URL function";
    case ERROR_NOT_ENOUGH_MEMORY: return "out of memory";
    default: return "WinHTTP error " + std::to_string(code);
  }
}

std::optional<std::string> BodyEndFailure(std::optional<uint64_t> length, uint64_t received) {
  if (length && received < *length)
    return "transfer closed with " + std::to_string(*length - received) + " bytes remaining to read";
  return std::nullopt;
}

std::string BodyReadFailure(DWORD code, bool chunked, std::optional<uint64_t> length, uint64_t received) {
  if (chunked) {
    if (code == ERROR_WINHTTP_CONNECTION_ERROR) return "transfer closed with outstanding read data remaining";
    if (code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE)
      return "Illegal or missing hexadecimal sequence in chunked-encoding";
    return ErrorText(code);
  }
  if (auto short_body = BodyEndFailure(length, received)) return *short_body;
  return ErrorText(code);
}

namespace {

constexpr const char kUnknownIssuer[] = "SSL certificate problem: unable to get local issuer certificate";

// The certificate's fault that WinHTTP named, as OpenSSL names it (the first
// fault of a chain is what it reports).
std::optional<std::string> CertificateFault(DWORD flags, DWORD code, const std::string& host) {
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) || code == ERROR_WINHTTP_SECURE_INVALID_CA)
    return kUnknownIssuer;
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) || code == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID)
    return "SSL certificate problem: certificate has expired";
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) || code == ERROR_WINHTTP_SECURE_CERT_CN_INVALID)
    return "SSL: no alternative certificate subject name matches target host name '" + host + "'";
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) || code == ERROR_WINHTTP_SECURE_CERT_REVOKED)
    return "SSL certificate problem: certificate revoked";
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE) || code == ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE)
    return "SSL certificate problem: unsupported certificate purpose";
  if ((flags & (WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT | WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED)) ||
      code == ERROR_WINHTTP_SECURE_INVALID_CERT || code == ERROR_WINHTTP_SECURE_CERT_REV_FAILED ||
      (code == ERROR_WINHTTP_SECURE_FAILURE && !(flags & WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR)))
    return kUnknownIssuer;
  return std::nullopt;
}

std::string Ms(long long ms) { return std::to_string(ms < 0 ? 0 : ms); }

}  // namespace

std::string ConnectFailureText(const ConnectFailure& f) {
  const std::string failed_to_connect =
      "Failed to connect to " + f.host + " port " + f.port + " after " + Ms(f.elapsed_ms) + " ms: ";
  // wine's handshake that runs out of time ends as any failed handshake.
  const bool handshake_timeout = f.code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR && !f.secure_flags && f.out_of_time;
  if (f.code == ERROR_WINHTTP_TIMEOUT || f.code == WSAETIMEDOUT || handshake_timeout) {
    if (f.call_deadline) return "Connection timed out after " + Ms(f.elapsed_ms) + " milliseconds";
    if (handshake_timeout) return "SSL connection timeout";
    // wine passes on the socket's time-out only while it waits for the
    // proxy's answer to CONNECT. Windows says ERROR_WINHTTP_TIMEOUT, once
    // connected, for that wait and for the handshake alike: behind a proxy
    // the tunnel is taken for the one that hung.
    if (f.secure && f.via_proxy && (f.code == WSAETIMEDOUT || f.connected))
      return "Proxy CONNECT aborted due to timeout";
    if (f.secure && f.connected) return "SSL connection timeout";
    return failed_to_connect + "Timeout was reached";
  }
  switch (f.code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return (f.via_proxy ? "Could not resolve proxy: " : "Could not resolve host: ") + f.host;
    case ERROR_WINHTTP_CANNOT_CONNECT: return failed_to_connect + "Couldn't connect to server";
    default: break;
  }
  if (auto fault = CertificateFault(f.secure_flags, f.code, f.target_host)) return *fault;
  if (f.code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR ||
      (f.secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR)) {
    // WinHTTP names no reason; OpenSSL's for a peer that answers a
    // handshake with something else is the one worth telling.
    return f.handshake == Handshake::kNotTls ? "SSL: wrong version number" : "SSL connect error";
  }
  return ErrorText(f.code);
}

std::string OperationTimeout(long long elapsed_ms, uint64_t received, std::optional<uint64_t> length) {
  std::string text = "Operation timed out after " + Ms(elapsed_ms) + " milliseconds with " + std::to_string(received);
  if (length) text += " out of " + std::to_string(*length);
  return text + " bytes received";
}

}  // namespace http::winhttp
