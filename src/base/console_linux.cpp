#include "base/console.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "base/signals.h"

namespace base {

namespace {

// Terminal echo, switched off while a secret is typed. The saved settings
// are restored on every way out, also when a signal ends the process; a
// signal the caller ignores stays ignored.
struct termios saved_termios;
volatile sig_atomic_t echo_fd = -1;
SignalChain echo_signal_chain;

void RestoreEcho() {
  if (echo_fd >= 0) {
    tcsetattr(echo_fd, TCSANOW, &saved_termios);
    echo_fd = -1;
  }
}

void RestoreEchoAndPassOn(int sig, siginfo_t* info, void* context) {
  int saved_errno = errno;
  RestoreEcho();
  echo_signal_chain.PassOn(sig, info, context);
  errno = saved_errno;
}

}  // namespace

EchoOff::EchoOff(const Source& in) {
  int fd = in.fd();
  if (fd < 0 || !isatty(fd) || tcgetattr(fd, &saved_termios) != 0) return;
  echo_signal_chain.Install(RestoreEchoAndPassOn);
  struct termios quiet = saved_termios;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;  // the line feed typed at the end still shows
  echo_fd = fd;
  if (tcsetattr(fd, TCSANOW, &quiet) != 0) echo_fd = -1;
  active_ = true;
}

EchoOff::~EchoOff() {
  if (!active_) return;
  RestoreEcho();
  echo_signal_chain.Restore(RestoreEchoAndPassOn);
}

}  // namespace base
