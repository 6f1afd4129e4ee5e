// The WinHTTP hop against a small scripted HTTP server in the test process:
// the waits it bounds (before the header, inside the body, the whole call)
// and a body cut short, each seen through http::Do as the program sees it.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "http/http.h"
#include "http/transport.h"

namespace http {
namespace {

using std::chrono::milliseconds;

// Answers one request: waits `before_header`, sends the header announcing
// ten bytes and the first five, waits `mid_body`, then sends the other five
// unless `cut`, and closes.
struct Script {
  milliseconds before_header{0};
  milliseconds mid_body{0};
  bool cut = false;
};

class OneShotServer {
 public:
  explicit OneShotServer(Script script) : script_(script) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 1);
    int len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneShotServer() {
    closesocket(listener_);
    thread_.join();
    WSACleanup();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  void Serve() {
    SOCKET c = accept(listener_, nullptr, nullptr);
    if (c == INVALID_SOCKET) return;
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      int n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    auto send_text = [c](const std::string& s) { send(c, s.data(), static_cast<int>(s.size()), 0); };
    std::this_thread::sleep_for(script_.before_header);
    send_text("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345");
    std::this_thread::sleep_for(script_.mid_body);
    if (!script_.cut) send_text("67890");
    shutdown(c, SD_BOTH);
    closesocket(c);
  }

  Script script_;
  SOCKET listener_ = INVALID_SOCKET;
  unsigned short port_ = 0;
  std::thread thread_;
};

TEST(WinHttpHop, WaitsAndCutBodies) {
  struct Case {
    const char* name;
    Script script;
    milliseconds timeout, idle;
    std::string call_error;  // "" when a response arrives
    std::string body;
    std::string body_error;
  } cases[] = {
      {"whole", {}, milliseconds{0}, milliseconds{0}, "", "1234567890", ""},
      {"slow header, idle limit",
       {.before_header = milliseconds{3000}},
       milliseconds{0},
       milliseconds{500},
       "Get \"URL\": no data received for 500 ms (idle timeout)",
       "",
       ""},
      {"slow header, call limit",
       {.before_header = milliseconds{3000}},
       milliseconds{500},
       milliseconds{0},
       "Get \"URL\": Operation timed out after N milliseconds with 0 bytes received",
       "",
       ""},
      {"stall in the body",
       {.mid_body = milliseconds{3000}},
       milliseconds{0},
       milliseconds{500},
       "",
       "12345",
       "no data received for 500 ms (idle timeout)"},
      {"body cut short",
       {.cut = true},
       milliseconds{0},
       milliseconds{0},
       "",
       "12345",
       "transfer closed with 5 bytes remaining to read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneShotServer server(c.script);
    Options opts;
    opts.transport = &SystemTransport();
    opts.timeout = c.timeout;
    opts.idle_timeout = c.idle;
    auto got = Do(opts, Request{.method = "GET", .url = server.Url()});
    if (!c.call_error.empty()) {
      ASSERT_FALSE(got);
      std::string want = c.call_error;
      want.replace(want.find("URL"), 3, server.Url());
      // The time it took varies from run to run.
      EXPECT_EQ(std::regex_replace(got.error().message, std::regex("after \\d+ milliseconds"), "after N milliseconds"),
                want);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, c.body);
    EXPECT_EQ(got->body_error ? got->body_error->message : "", c.body_error);
  }
}

}  // namespace
}  // namespace http
