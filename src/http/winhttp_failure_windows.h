// The words of WinHTTP's failures: what a hop had got to, and the error code
// WinHTTP gave, turned into the text libcurl gives for the same failure on
// Linux (README, "Windows", lists where they still differ).
#pragma once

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

}  // namespace http::winhttp
