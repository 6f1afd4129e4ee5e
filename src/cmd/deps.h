// What the commands are given: what the program is set to, and what they
// reach of the world outside. main makes one Deps for the process (its
// clock, the operating system's secret store and HTTP stack); tests make
// their own. The streams and the environment are the run's cli::Context,
// which the framework hands each run function.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "http/transport.h"
#include "internal/client/api_client.h"
#include "secret/secret.h"

namespace cmd {

struct Settings {
  // Where the platform lives: scheme and host, no trailing slash.
  std::string base_url = "https://open.corvella.com";
  std::chrono::milliseconds gateway_timeout = internal::client::kDefaultTimeout;
  // Documentation downloads: connect time-out, and the longest wait for the
  // next byte of the body.
  std::chrono::milliseconds docs_connect_timeout{30'000};
  std::chrono::milliseconds docs_idle_timeout{60'000};
};

struct Deps {
  Settings settings;
  secret::Store& secrets;                                      // where the credentials are kept
  http::Transport& transport;                                  // what every request goes through
  std::function<std::chrono::system_clock::time_point()> now;  // the clock
};

}  // namespace cmd
