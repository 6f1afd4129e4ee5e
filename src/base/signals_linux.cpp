/*
 * Puts one handler in front of the action the process already has for each terminating signal,
 * leaving ignored signals alone, and keeps that action so the signal can be handed on. Install
 * fills a slot of previous_ and installed_ for each signal, in the order of kTerminatingSignals;
 * PassOn, called from inside the handler, finds the same slot by signal number, and Restore puts
 * the saved action back.
 */
#include "base/signals.h"

namespace base {

namespace {

bool Ignored(const struct sigaction& sa) { return (sa.sa_flags & SA_SIGINFO) == 0 && sa.sa_handler == SIG_IGN; }

bool Is(const struct sigaction& sa, SignalChain::Handler handler) {
  return (sa.sa_flags & SA_SIGINFO) != 0 && sa.sa_sigaction == handler;
}

}  // namespace

void SignalChain::Install(Handler handler) {
  struct sigaction ours{};
  ours.sa_sigaction = handler;
  ours.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&ours.sa_mask);
  // While the handler runs for one of these signals, the others wait, so none of them can
  // interrupt it.
  for (int sig : kTerminatingSignals) sigaddset(&ours.sa_mask, sig);

  for (std::size_t i = 0; i < kTerminatingSignalCount; ++i) {
    if (installed_[i]) continue;
    struct sigaction prev{};
    if (::sigaction(kTerminatingSignals[i], nullptr, &prev) != 0) continue;
    if (Ignored(prev) || Is(prev, handler)) continue;
    // Saved before the handler goes live: a signal may arrive right after the next call, and
    // PassOn then reads this slot.
    previous_[i] = prev;
    if (::sigaction(kTerminatingSignals[i], &ours, nullptr) == 0) installed_[i] = true;
  }
}

void SignalChain::Restore(Handler handler) {
  for (std::size_t i = 0; i < kTerminatingSignalCount; ++i) {
    if (!installed_[i]) continue;
    struct sigaction current{};
    // A handler set over ours by someone else stays in place.
    if (::sigaction(kTerminatingSignals[i], nullptr, &current) == 0 && Is(current, handler))
      ::sigaction(kTerminatingSignals[i], &previous_[i], nullptr);
    installed_[i] = false;
  }
}

void SignalChain::PassOn(int sig, siginfo_t* info, void* context) const {
  std::size_t i = 0;
  while (i < kTerminatingSignalCount && kTerminatingSignals[i] != sig) ++i;
  if (i == kTerminatingSignalCount) return;
  const struct sigaction& prev = previous_[i];
  if ((prev.sa_flags & SA_SIGINFO) != 0) {
    if (prev.sa_sigaction != nullptr) prev.sa_sigaction(sig, info, context);
  } else if (prev.sa_handler == SIG_DFL) {
    // The signal is blocked while a handler for it runs: it takes effect as
    // soon as the handler returns.
    ::sigaction(sig, &prev, nullptr);
    ::raise(sig);
  } else if (prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
  }
}

}  // namespace base
