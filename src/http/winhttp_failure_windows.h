// The words of WinHTTP's failures: what a hop had got to, and the error code
// WinHTTP gave, turned into the text libcurl gives for the same failure on
// Linux (README, "Windows", lists where they still differ).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

namespace http::winhttp {

// Reading the body failed with `code` (never a time-out) after `received`
// bytes of it. A connection lost inside a chunked body (Windows' WinHTTP
// reports ERROR_WINHTTP_CONNECTION_ERROR), a malformed chunk
// (ERROR_WINHTTP_INVALID_SERVER_RESPONSE) and a body shorter than its
// Content-Length each get libcurl's words.
std::string BodyReadFailure(DWORD code, bool chunked, std::optional<uint64_t> length, uint64_t received);

// The body ended, by WinHTTP's account, after `received` bytes; the failure
// when that is fewer than the announced length.
std::optional<std::string> BodyEndFailure(std::optional<uint64_t> length, uint64_t received);

// The few words of a code that no stage explains further.
std::string ErrorText(DWORD code);

// What the peer's first answer to a TLS handshake of our own showed, when the
// handshake WinHTTP made failed without a reason.
enum class Handshake {
  kUnknown,  // not asked, or it spoke TLS (or nothing)
  kNotTls,   // it answered, but not with a TLS record
};

// A hop that failed before its request went out: resolving, connecting, the
// proxy's tunnel or the TLS handshake.
struct ConnectFailure {
  DWORD code = 0;              // WinHttpSendRequest's error
  DWORD secure_flags = 0;      // of WINHTTP_CALLBACK_STATUS_SECURE_FAILURE; 0 when none came
  bool connected = false;      // WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER came
  bool out_of_time = false;    // the failure came when the wait given had run out
  bool call_deadline = false;  // that wait was what was left of the call, not the connect limit
  bool via_proxy = false;
  bool secure = false;
  std::string host;          // what was connected to: the proxy when there is one (no brackets)
  std::string port;          // its port
  std::string target_host;   // the host of the request's URL
  long long elapsed_ms = 0;  // since the hop began
  Handshake handshake = Handshake::kUnknown;
};

// libcurl's words for such a failure. WinHTTP under wine sends no
// WINHTTP_CALLBACK_STATUS_SECURE_FAILURE and reports every failed handshake,
// a rejected certificate or one that ran out of time included, as
// ERROR_WINHTTP_SECURE_CHANNEL_ERROR; Windows' WinHTTP reports a rejected
// certificate as ERROR_WINHTTP_SECURE_FAILURE with the flags, and a time-out
// as ERROR_WINHTTP_TIMEOUT.
std::string ConnectFailureText(const ConnectFailure& failure);

// A wait after the request went out that ran out on the call's deadline,
// `received` bytes of the body (of `length`, when announced) in.
std::string OperationTimeout(long long elapsed_ms, uint64_t received, std::optional<uint64_t> length);

}  // namespace http::winhttp
