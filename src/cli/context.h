// What a command run may reach of the outside world. The production entry
// point wires the real process streams, environment and clock; tests wire
// strings, a map and a fixed time. What the program itself is set to (where
// the platform lives, time-outs) is no business of the framework's.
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
};

}  // namespace cli
