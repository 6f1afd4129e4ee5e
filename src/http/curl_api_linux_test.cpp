// What the libcurl layer keeps the same on every libcurl from 7.61 on: only
// http and https, and waits that last as curl_multi_poll's do.
#include "http/curl_api.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "http/transport.h"
#include "support/scratch.h"

namespace {

using http::detail::Curl;

// Schemes libcurl knows besides http and https (builds differ in which):
// each one refused before anything is read or sent.
TEST(CurlTransport, RefusesEveryOtherScheme) {
  ASSERT_TRUE(http::SystemTransport().Ready());
  testsupport::ScratchDir dir("cvl-curl");
  const std::string file = dir.Utf8() + "/body";
  std::ofstream(file) << "read by libcurl\n";

  for (const std::string& url : {"file://" + file, std::string("ftp://127.0.0.1:9/x"),
                                 std::string("dict://127.0.0.1:9/x"), std::string("gopher://127.0.0.1:9/x")}) {
    SCOPED_TRACE(url);
    http::HopRequest req;
    req.method = "GET";
    req.url = url;
    std::string body;
    bool header = false;
    http::HopEvents events;
    events.on_header = [&](const http::HopHeader&) { return header = true; };
    events.on_body = [&](std::string_view part) -> base::Result<> {
      body += part;
      return {};
    };
    auto cause = http::SystemTransport().Run(http::Options{}, req, events);
    ASSERT_TRUE(cause.has_value());
    EXPECT_NE(cause->find("not supported"), std::string::npos) << *cause;
    EXPECT_FALSE(header);
    EXPECT_EQ(body, "");
  }
}

// The state letter of a thread of this process (R, S, D, ...).
char ThreadState(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto end = text.rfind(')');
  return end == std::string::npos || end + 2 >= text.size() ? '?' : text[end + 2];
}

// Where libcurl has no curl_multi_poll (before 7.66), MultiPoll waits with
// curl_multi_wait; with no transfer at all, curl has no socket to wait on,
// and curl_multi_wait alone would return at once. MultiPoll must sleep
// instead: another thread sees this one asleep, then wakes it through the
// descriptor it waits on.
TEST(CurlMultiPoll, SleepsWithoutCurlMultiPollWhenCurlHasNoSocket) {
  ASSERT_TRUE(http::detail::CurlLoaded());
  for (bool has_poll : {false, true}) {
    SCOPED_TRACE(has_poll ? "curl_multi_poll" : "curl_multi_wait");
    http::detail::CurlApi api = Curl();
    if (!has_poll) api.curl_multi_poll = nullptr;
    if (has_poll && !api.curl_multi_poll) continue;  // this libcurl has none
    CURLM* multi = api.curl_multi_init();
    ASSERT_NE(multi, nullptr);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);

    const pid_t self = ::gettid();
    std::atomic<bool> returned{false};
    std::atomic<bool> seen_asleep{false};
    std::thread watcher([&] {
      while (!returned) {
        if (ThreadState(self) == 'S') {
          seen_asleep = true;
          break;
        }
        std::this_thread::yield();
      }
      // Wakes the wait (curl_multi_poll has no descriptor of ours: it
      // returns at its time-out, which the test keeps short there).
      (void)!::write(fds[1], "x", 1);
    });
    CURLMcode code = http::detail::MultiPoll(api, multi, fds[0], has_poll ? 1000 : 600000);
    returned = true;
    watcher.join();
    EXPECT_EQ(code, CURLM_OK);
    EXPECT_TRUE(seen_asleep);
    ::close(fds[0]);
    ::close(fds[1]);
    api.curl_multi_cleanup(multi);
  }
}

}  // namespace
