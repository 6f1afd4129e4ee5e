/*
 * Chains a handler in front of the earlier actions for the signals in signals_, with job-control
 * signals treated apart: a stop signal takes effect inside PassOn, which puts the handler back
 * once the process is continued. Install fills ours_ and previous_, and PassOn reads both from
 * within the handler. SignalsBlocked holds back the terminating and job-control signals in its
 * thread for as long as the object lives.
 */
#include "base/signals.h"

#include <pthread.h>

namespace base {

namespace {

bool Ignored(const struct sigaction& sa) { return (sa.sa_flags & SA_SIGINFO) == 0 && sa.sa_handler == SIG_IGN; }

bool Is(const struct sigaction& sa, SignalChain::Handler handler) {
  return (sa.sa_flags & SA_SIGINFO) != 0 && sa.sa_sigaction == handler;
}

bool Stops(int sig) { return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU; }

// The terminating and job-control signals.
sigset_t Chained() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kTerminatingSignals) sigaddset(&set, sig);
  for (int sig : kJobControlSignals) sigaddset(&set, sig);
  return set;
}

}  // namespace

void SignalChain::Install(Handler handler) {
  // A member rather than a local, because PassOn installs it again after a stop.
  ours_ = {};
  ours_.sa_sigaction = handler;
  ours_.sa_flags = SA_SIGINFO | SA_RESTART;
  ours_.sa_mask = Chained();

  for (std::size_t i = 0; i < count_; ++i) {
    if (installed_[i]) continue;
    struct sigaction prev {};
    if (::sigaction(signals_[i], nullptr, &prev) != 0) continue;
    // Saving our own handler as the previous one would make PassOn call it again without end.
    if (Ignored(prev) || Is(prev, handler)) continue;
    previous_[i] = prev;
    if (::sigaction(signals_[i], &ours_, nullptr) == 0) installed_[i] = true;
  }
}

void SignalChain::Restore(Handler handler) {
  for (std::size_t i = 0; i < count_; ++i) {
    if (!installed_[i]) continue;
    struct sigaction current {};
    if (::sigaction(signals_[i], nullptr, &current) == 0 && Is(current, handler))
      ::sigaction(signals_[i], &previous_[i], nullptr);
    installed_[i] = false;
  }
}

void SignalChain::PassOn(int sig, siginfo_t* info, void* context) const {
  std::size_t i = 0;
  while (i < count_ && signals_[i] != sig) ++i;
  if (i == count_) return;
  const struct sigaction& prev = previous_[i];
  if ((prev.sa_flags & SA_SIGINFO) != 0) {
    if (prev.sa_sigaction != nullptr) prev.sa_sigaction(sig, info, context);
  } else if (prev.sa_handler == SIG_DFL && Stops(sig)) {
    // Stop now, with the signal let through, and come back here when
    // continued.
    ::sigaction(sig, &prev, nullptr);
    // The handler's mask blocks this signal, so raise alone would leave it pending until after the
    // handler is back in place, and the process would not stop here.
    sigset_t just_this, old;
    sigemptyset(&just_this);
    sigaddset(&just_this, sig);
    ::sigprocmask(SIG_UNBLOCK, &just_this, &old);
    ::raise(sig);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    ::sigaction(sig, &ours_, nullptr);
  } else if (prev.sa_handler == SIG_DFL && sig != SIGCONT) {
    // The signal is blocked while a handler for it runs: it takes effect as
    // soon as the handler returns.
    ::sigaction(sig, &prev, nullptr);
    ::raise(sig);
  } else if (prev.sa_handler != SIG_IGN && prev.sa_handler != SIG_DFL) {
    // SIGCONT with the default action matches no branch: the process is already running again when
    // its handler is called.
    prev.sa_handler(sig);
  }
}

SignalsBlocked::SignalsBlocked() {
  sigset_t set = Chained();
  ::pthread_sigmask(SIG_BLOCK, &set, &old_);
}

// Puts back the whole earlier mask, so a signal that was blocked before the object existed stays
// blocked.
SignalsBlocked::~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

}  // namespace base
