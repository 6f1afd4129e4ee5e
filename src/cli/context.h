// What a command run may reach of the outside world. The production entry
// point wires the real process streams, environment and clock; tests wire
// strings, a map and a fixed time.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/env.h"
#include "base/io.h"

namespace cli {

struct Context {
  base::Sink& out;
  base::Sink& err;
  base::Source& in;
  // Environment lookup; nullopt when the variable is unset.
  base::Getenv getenv;
  std::function<std::chrono::system_clock::time_point()> now;

  // Where the platform lives: scheme and host, no trailing slash.
  std::string base_url = "https://open.corvella.com";
  // Overall time-out of one gateway exchange.
  std::chrono::milliseconds gateway_timeout{60'000};
  // Documentation downloads: connect time-out, and the longest wait for the
  // next byte of the body.
  std::chrono::milliseconds docs_connect_timeout{30'000};
  std::chrono::milliseconds docs_idle_timeout{60'000};
};

}  // namespace cli
