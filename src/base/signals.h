// The signals that end the process, and clean-up handlers chained in front
// of whatever handled them before.
#pragma once

#include <signal.h>

#include <cstddef>
#include <iterator>

namespace base {

// Every signal whose default action ends the process and that a handler can
// catch (SIGKILL and SIGSTOP can't be).
inline constexpr int kTerminatingSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,  SIGSEGV,   SIGUSR1, SIGUSR2,
    SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS,
};
inline constexpr std::size_t kTerminatingSignalCount = std::size(kTerminatingSignals);

// One clean-up handler in front of the dispositions of the terminating
// signals. The handler does its clean-up and then calls PassOn, so that
// whatever was there before still runs: an earlier handler, or the default
// action, which ends the process by that signal. A signal the process
// ignores is left alone and stays ignored. Keep one chain per handler, with
// static storage duration.
class SignalChain {
 public:
  using Handler = void (*)(int, siginfo_t*, void*);

  // Puts `handler` in place for every terminating signal that is not
  // ignored and not already ours, and remembers what it replaced. Every
  // terminating signal is blocked while the handler runs.
  void Install(Handler handler);

  // Puts back what Install replaced, wherever `handler` is still in place;
  // a handler installed after it stays.
  void Restore(Handler handler);

  // Hands `sig` on to the disposition Install replaced: calls that handler,
  // or, for the default action, restores it and raises the signal again, so
  // that the process ends by it once the running handler returns.
  // Async-signal-safe.
  void PassOn(int sig, siginfo_t* info, void* context) const;

 private:
  struct sigaction previous_[kTerminatingSignalCount]{};
  bool installed_[kTerminatingSignalCount] = {};
};

}  // namespace base
