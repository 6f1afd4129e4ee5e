// The words given to WinHTTP's failures, for the cases wine's WinHTTP never
// produces (it ends a chunked body cut short as if it were whole).
#include "http/winhttp_failure_windows.h"

#include <winhttp.h>

#include <gtest/gtest.h>

namespace http::winhttp {
namespace {

TEST(BodyReadFailure, FramingNamesTheLoss) {
  constexpr std::optional<uint64_t> kNone;
  struct Case {
    const char* name;
    DWORD code;
    bool chunked;
    std::optional<uint64_t> length;
    uint64_t received;
    std::string want;
  } cases[] = {
      {"chunked, connection lost", ERROR_WINHTTP_CONNECTION_ERROR, true, kNone, 10,
       "transfer closed with outstanding read data remaining"},
      {"chunked, malformed chunk", ERROR_WINHTTP_INVALID_SERVER_RESPONSE, true, kNone, 0,
       "Illegal or missing hexadecimal sequence in chunked-encoding"},
      {"length, connection lost", ERROR_WINHTTP_CONNECTION_ERROR, false, 100, 40,
       "transfer closed with 60 bytes remaining to read"},
      {"length all there, then a failure", ERROR_WINHTTP_CONNECTION_ERROR, false, 100, 100, "connection reset by peer"},
      {"no framing", ERROR_WINHTTP_CONNECTION_ERROR, false, kNone, 5, "connection reset by peer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BodyReadFailure(c.code, c.chunked, c.length, c.received), c.want);
  }
}

TEST(BodyEndFailure, ShortOfTheLength) {
  EXPECT_EQ(BodyEndFailure(10, 4), "transfer closed with 6 bytes remaining to read");
  EXPECT_EQ(BodyEndFailure(10, 10), std::nullopt);
  EXPECT_EQ(BodyEndFailure(std::nullopt, 4), std::nullopt);
}

}  // namespace
}  // namespace http::winhttp

namespace http::winhttp {
namespace {

// The codes and notifications of Windows' WinHTTP that wine's never sends
// (certificate flags, time-outs once connected), and wine's own.
TEST(ConnectFailureText, EachStageInLibcurlsWords) {
  ConnectFailure base{
      .secure = true, .host = "127.0.0.1", .port = "3128", .target_host = "open.corvella.com", .elapsed_ms = 42};
  auto with = [&](auto change) {
    ConnectFailure f = base;
    change(f);
    return f;
  };
  struct Case {
    const char* name;
    ConnectFailure failure;
    std::string want;
  } cases[] = {
      {"no such host", with([](auto& f) {
         f.code = ERROR_WINHTTP_NAME_NOT_RESOLVED;
         f.host = "open.corvella.com";
       }),
       "Could not resolve host: open.corvella.com"},
      {"no such proxy", with([](auto& f) {
         f.code = ERROR_WINHTTP_NAME_NOT_RESOLVED;
         f.via_proxy = true;
       }),
       "Could not resolve proxy: 127.0.0.1"},
      {"refused", with([](auto& f) { f.code = ERROR_WINHTTP_CANNOT_CONNECT; }),
       "Failed to connect to 127.0.0.1 port 3128 after 42 ms: Couldn't connect to server"},
      {"connecting ran out", with([](auto& f) {
         f.code = ERROR_WINHTTP_TIMEOUT;
         f.out_of_time = true;
       }),
       "Failed to connect to 127.0.0.1 port 3128 after 42 ms: Timeout was reached"},
      {"the call ran out", with([](auto& f) {
         f.code = ERROR_WINHTTP_TIMEOUT;
         f.call_deadline = true;
         f.connected = true;
       }),
       "Connection timed out after 42 milliseconds"},
      {"wine: the call ran out in the handshake", with([](auto& f) {
         f.code = ERROR_WINHTTP_SECURE_CHANNEL_ERROR;
         f.out_of_time = f.call_deadline = true;
       }),
       "Connection timed out after 42 milliseconds"},
      {"wine: CONNECT unanswered", with([](auto& f) {
         f.code = WSAETIMEDOUT;
         f.via_proxy = true;
       }),
       "Proxy CONNECT aborted due to timeout"},
      {"Windows: connected to the proxy, then nothing", with([](auto& f) {
         f.code = ERROR_WINHTTP_TIMEOUT;
         f.via_proxy = f.connected = true;
       }),
       "Proxy CONNECT aborted due to timeout"},
      {"Windows: handshake unanswered", with([](auto& f) {
         f.code = ERROR_WINHTTP_TIMEOUT;
         f.connected = true;
       }),
       "SSL connection timeout"},
      {"wine: handshake unanswered", with([](auto& f) {
         f.code = ERROR_WINHTTP_SECURE_CHANNEL_ERROR;
         f.out_of_time = true;
       }),
       "SSL connection timeout"},
      {"handshake answered in plain text", with([](auto& f) {
         f.code = ERROR_WINHTTP_SECURE_CHANNEL_ERROR;
         f.handshake = Handshake::kNotTls;
       }),
       "SSL: wrong version number"},
      {"handshake failed, no reason", with([](auto& f) { f.code = ERROR_WINHTTP_SECURE_CHANNEL_ERROR; }),
       "SSL connect error"},
      {"unknown CA", with([](auto& f) {
         f.code = ERROR_WINHTTP_SECURE_FAILURE;
         f.secure_flags = WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA;
       }),
       "SSL certificate problem: unable to get local issuer certificate"},
      {"wrong name", with([](auto& f) {
         f.code = ERROR_WINHTTP_SECURE_FAILURE;
         f.secure_flags = WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID;
       }),
       "SSL: no alternative certificate subject name matches target host name 'open.corvella.com'"},
      {"expired", with([](auto& f) {
         f.code = ERROR_WINHTTP_SECURE_FAILURE;
         f.secure_flags = WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID;
       }),
       "SSL certificate problem: certificate has expired"},
      {"unknown CA and expired", with([](auto& f) {
         f.code = ERROR_WINHTTP_SECURE_FAILURE;
         f.secure_flags = WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA;
       }),
       "SSL certificate problem: unable to get local issuer certificate"},
      {"channel flag alone", with([](auto& f) {
         f.code = ERROR_WINHTTP_SECURE_FAILURE;
         f.secure_flags = WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR;
       }),
       "SSL connect error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConnectFailureText(c.failure), c.want);
  }
}

TEST(OperationTimeout, WithWhatCame) {
  EXPECT_EQ(OperationTimeout(60001, 0, std::nullopt),
            "Operation timed out after 60001 milliseconds with 0 bytes received");
  EXPECT_EQ(OperationTimeout(60000, 15, 31),
            "Operation timed out after 60000 milliseconds with 15 out of 31 bytes received");
}

}  // namespace
}  // namespace http::winhttp
