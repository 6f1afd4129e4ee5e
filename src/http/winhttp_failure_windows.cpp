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

}  // namespace http::winhttp
