// The scripted TLS server and CONNECT proxy of tests/support/testserver.py,
// run as a child process for in-process tests.
//
//   auto srv = testsupport::TestServer::Start();        // Result<unique_ptr>
//   ASSERT_TRUE(srv) << srv.error().message;
//   (*srv)->SetScript(R"([{"path": "/x", "body": "hi"}])");
//   ... request https://open.corvella.com/x through (*srv)->ProxyUrl(),
//       trusting (*srv)->ca_file() ...
//   (*srv)->Requests();   // what the server received
//
// The script format is described at the top of testserver.py. The child is
// killed and its directory removed when the TestServer is destroyed.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace testsupport {

// One request as the TLS server (or the proxy, for http:// URLs) received it.
struct LoggedRequest {
  std::string method;
  std::string target;   // path and query
  std::string path;     // without the query
  std::string host;     // the Host header (or the host of an absolute-form target)
  std::string sni;      // the TLS server name, empty when none
  std::string proxied;  // "forward" for a plain request through the proxy, else ""
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // raw bytes

  // The first header of that name (case-insensitive).
  std::optional<std::string> Header(std::string_view name) const;
};

// One CONNECT the proxy received.
struct LoggedConnect {
  std::string target;  // "open.corvella.com:443"
  int status = 0;      // what the proxy answered
};

class TestServer {
 public:
  // Starts the child and waits (bounded) for its ready line.
  static base::Result<std::unique_ptr<TestServer>> Start();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int https_port() const { return https_port_; }
  int proxy_port() const { return proxy_port_; }
  const std::string& ca_file() const { return ca_file_; }              // the test CA (trusted)
  const std::string& ca_dir() const { return ca_dir_; }                // the same, hashed dir layout
  const std::string& other_ca_file() const { return other_ca_file_; }  // a CA that signed nothing we serve by default
  const std::string& dir() const { return dir_; }
  std::string ProxyUrl() const;                        // http://127.0.0.1:<proxy_port>
  static std::string Url(std::string_view path);       // https://open.corvella.com<path>
  std::string DirectUrl(std::string_view path) const;  // https://localhost:<https_port><path>

  // Replaces the script (JSON text, see testserver.py). Fails the test on error.
  void SetScript(std::string_view json) const;
  // Everything logged since the last ClearLog().
  std::vector<LoggedRequest> Requests() const;
  std::vector<LoggedConnect> Connects() const;
  void ClearLog() const;

 private:
  TestServer() = default;

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int https_port_ = 0;
  int proxy_port_ = 0;
  std::string dir_, ca_file_, ca_dir_, other_ca_file_, script_, log_;
};

}  // namespace testsupport
