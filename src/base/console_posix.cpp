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
//
// Job control: stopped (Ctrl-Z, or reading from the background), the
// process gives the shell its terminal back with the saved settings; once
// continued in the foreground it switches echo off again, as long as the
// secret is still being read. In the background it leaves the terminal
// alone: the shell owns it then.
struct termios saved_termios;           // the settings echo went off from
volatile sig_atomic_t echo_fd = -1;     // the terminal while the secret is read
volatile sig_atomic_t echo_hidden = 0;  // echo is off by our doing
SignalChain ending_chain;
SignalChain job_chain(kJobControlSignals);

// Whether the process may set the terminal without taking it from the
// foreground job: it is the foreground, or the terminal is not its
// controlling one.
bool OwnsTerminal(int fd) {
  pid_t foreground = tcgetpgrp(fd);
  return foreground == -1 || foreground == getpgrp();
}

// Called with the chained signals blocked: in a handler, or in the scope of
// a SignalsBlocked. The settings are read afresh each time: those of the
// moment the process has the terminal (in the background they would be the
// shell's own, and a user may have changed them while it was stopped).
void HideEcho() {
  int fd = echo_fd;
  if (fd < 0 || echo_hidden || !OwnsTerminal(fd) || tcgetattr(fd, &saved_termios) != 0) return;
  struct termios quiet = saved_termios;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;  // the line feed typed at the end still shows
  echo_hidden = 1;
  if (tcsetattr(fd, TCSANOW, &quiet) != 0) echo_hidden = 0;
}

void ShowEcho() {
  if (!echo_hidden) return;
  tcsetattr(echo_fd, TCSANOW, &saved_termios);
  echo_hidden = 0;
}

void RestoreEchoAndPassOn(int sig, siginfo_t* info, void* context) {
  int saved_errno = errno;
  ShowEcho();
  echo_fd = -1;
  ending_chain.PassOn(sig, info, context);
  errno = saved_errno;
}

// Shows echo before a stop, and hides it again once continued: PassOn
// returns only then.
void ShowEchoWhileStopped(int sig, siginfo_t* info, void* context) {
  int saved_errno = errno;
  if (sig != SIGCONT) ShowEcho();
  job_chain.PassOn(sig, info, context);
  HideEcho();
  errno = saved_errno;
}

}  // namespace

EchoOff::EchoOff(const Source& in) {
  int fd = in.fd();
  if (fd < 0 || !isatty(fd)) return;
  SignalsBlocked blocked;
  echo_fd = fd;
  ending_chain.Install(RestoreEchoAndPassOn);
  job_chain.Install(ShowEchoWhileStopped);
  // In the background, echo goes off once the process is continued in the
  // foreground: reading the terminal stops it until then.
  HideEcho();
  active_ = true;
}

EchoOff::~EchoOff() {
  if (!active_) return;
  SignalsBlocked blocked;
  ShowEcho();
  echo_fd = -1;
  job_chain.Restore(ShowEchoWhileStopped);
  ending_chain.Restore(RestoreEchoAndPassOn);
}

}  // namespace base
