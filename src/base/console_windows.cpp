#include "base/console.h"

#include <windows.h>
#include <io.h>

#include <atomic>

namespace base {

namespace {

// The console's input mode, saved while echo is off. The control handler
// runs on a thread of its own when Ctrl-C or Ctrl-Break arrives, puts the
// mode back and lets the next handler (by default: end the process) act.
HANDLE echo_handle = INVALID_HANDLE_VALUE;
DWORD saved_mode = 0;
std::atomic<bool> echo_off{false};

void RestoreEcho() {
  if (echo_off.exchange(false)) SetConsoleMode(echo_handle, saved_mode);
}

BOOL WINAPI RestoreEchoOnCtrl(DWORD) {
  RestoreEcho();
  return FALSE;
}

}  // namespace

EchoOff::EchoOff(const Source& in) {
  int fd = in.fd();
  if (fd < 0) return;
  intptr_t raw = ::_get_osfhandle(fd);
  if (raw == -1) return;
  HANDLE handle = reinterpret_cast<HANDLE>(raw);
  DWORD mode = 0;
  // Only a console has a mode; a file or a pipe fails here (_isatty would
  // also take the NUL device for a terminal).
  if (!GetConsoleMode(handle, &mode)) return;
  echo_handle = handle;
  saved_mode = mode;
  SetConsoleCtrlHandler(RestoreEchoOnCtrl, TRUE);
  echo_off = true;
  if (!SetConsoleMode(handle, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT))) echo_off = false;
  active_ = true;
}

EchoOff::~EchoOff() {
  if (!active_) return;
  RestoreEcho();
  SetConsoleCtrlHandler(RestoreEchoOnCtrl, FALSE);
}

}  // namespace base
