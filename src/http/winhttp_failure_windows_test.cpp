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
      {"length all there, then a failure", ERROR_WINHTTP_CONNECTION_ERROR, false, 100, 100,
       "connection reset by peer"},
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
