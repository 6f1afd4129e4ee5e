#include "base/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/pipe.h"
#include "base/signals.h"

namespace base {

namespace {

// Those that end a process by default and may come from outside while a
// step runs: a terminal's keys, kill(1), a closing terminal, timers and
// user signals of other programs, and a pipe that was closed (ignored by
// the program itself, and then left so).
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE};

SignalChain g_chain(kInterrupts);
std::atomic<bool> g_holding{false};
std::atomic<int> g_signal{0};  // the first interrupt of the current hold
std::atomic<int> g_held{0};    // the first interrupt of any hold of the run
int g_pipe[2] = {-1, -1};      // its read end becomes readable then

void OnInterrupt(int sig, siginfo_t* info, void* context) {
  if (!g_holding.load()) {
    g_chain.PassOn(sig, info, context);
    return;
  }
  int none = 0;
  g_signal.compare_exchange_strong(none, sig);
  none = 0;
  g_held.compare_exchange_strong(none, sig);
  const int saved = errno;
  if (g_pipe[1] >= 0) {
    const char byte = 1;
    (void)!::write(g_pipe[1], &byte, 1);
  }
  errno = saved;
}

}  // namespace

HoldInterrupts::HoldInterrupts() {
  if (g_pipe[0] < 0 && !OpenPipe(g_pipe, /*nonblocking=*/true)) g_pipe[0] = g_pipe[1] = -1;
  char drain[64];
  while (g_pipe[0] >= 0 && ::read(g_pipe[0], drain, sizeof drain) > 0) {}
  g_signal.store(0);
  g_holding.store(true);
  g_chain.Install(OnInterrupt);
}

HoldInterrupts::~HoldInterrupts() {
  g_holding.store(false);
  // A handler installed after ours stays, and still passes on to ours,
  // which then passes on in its turn.
  g_chain.Restore(OnInterrupt);
}

int Interrupted() { return g_holding.load() ? g_signal.load() : 0; }

bool InterruptHeld() { return g_held.load() != 0; }

int InterruptFd() { return g_holding.load() ? g_pipe[0] : -1; }

const char* InterruptName(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGALRM: return "SIGALRM";
    case SIGPIPE: return "SIGPIPE";
    default: return "a signal";
  }
}

void EndByHeldInterrupt() {
  const int sig = g_held.load();
  if (sig == 0) return;
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, sig);
  ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  // Through whatever handles it now, so that the clean-ups chained there
  // still run; should that leave the process alive, by the default action.
  ::raise(sig);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

}  // namespace base
