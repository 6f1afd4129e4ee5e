// A pipe whose ends are closed on exec: one implementation per system
// (pipe_linux.cpp, pipe_macos.cpp).
#pragma once

namespace base {

// Opens a pipe into fds (read end, write end), both ends close-on-exec and,
// when asked, non-blocking; false with errno set when that fails.
bool OpenPipe(int fds[2], bool nonblocking);

}  // namespace base
