// The console's echo, switched off while a secret is typed.
#pragma once

#include <memory>

#include "base/io.h"

namespace base {

// Echo of the terminal (the console on Windows) behind `in` is off for the
// life of the object, when `in` is one; a file or a pipe is left alone.
// The old setting comes back on every way out, also when a signal (Ctrl-C)
// ends the process; a signal the caller ignores stays ignored. Where the
// shell has job control, the old setting is also back while the process is
// stopped (Ctrl-Z), and echo is off again once it is continued in the
// foreground.
class EchoOff {
 public:
  explicit EchoOff(const Source& in);
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool active_ = false;
};

}  // namespace base
