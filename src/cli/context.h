// The streams and the environment a command run works with. The production
// entry point wires the real process streams and environment; tests wire
// strings and a map. What else a program's commands need of the world (a
// clock, a secret store, where the platform lives) is the program's business,
// not the framework's.
#pragma once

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
};

}  // namespace cli
