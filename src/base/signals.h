// The signals that end or stop the process, and clean-up handlers chained
// in front of whatever handled them before.
#pragma once

#include <signal.h>

#include <cstddef>
#include <iterator>

namespace base {

// Every signal whose default action ends the process and that a handler can
// catch (SIGKILL and SIGSTOP can't be): those POSIX defines, then those of
// the system's own.
inline constexpr int kTerminatingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGSEGV, SIGUSR1,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#if defined(__linux__)
    SIGSTKFLT, SIGPOLL, SIGPWR,
#endif
};
inline constexpr std::size_t kTerminatingSignalCount = std::size(kTerminatingSignals);

// The signals of job control that a handler can catch: those that stop the
// process (Ctrl-Z, and reading or setting the terminal from the background)
// and SIGCONT, which continues it.
inline constexpr int kJobControlSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};

// One clean-up handler in front of the dispositions of a set of signals, the
// terminating ones unless told otherwise. The handler does its clean-up and
// then calls PassOn, so that whatever was there before still runs: an
// earlier handler, or the default action. A signal the process ignores is
// left alone and stays ignored. Keep one chain per handler and set of
// signals, with static storage duration.
class SignalChain {
 public:
  using Handler = void (*)(int, siginfo_t*, void*);

  constexpr SignalChain() : SignalChain(kTerminatingSignals) {}
  template <std::size_t N>
  explicit constexpr SignalChain(const int (&signals)[N]) : signals_(signals), count_(N) {
    static_assert(N <= kTerminatingSignalCount);
  }

  // Puts `handler` in place for every signal of the chain that is not
  // ignored and not already ours, and remembers what it replaced. Every
  // terminating and job-control signal is blocked while the handler runs.
  void Install(Handler handler);

  // Puts back what Install replaced, wherever `handler` is still in place;
  // a handler installed after it stays.
  void Restore(Handler handler);

  // Hands `sig` on to the disposition Install replaced: calls that handler,
  // or carries out the default action. For a terminating signal that is to
  // restore the default and raise the signal again, so that the process
  // ends by it once the running handler returns. For a stop signal the
  // process stops right here, by the default action; once continued, the
  // handler is back in place and PassOn returns. SIGCONT's default has
  // nothing left to do. Async-signal-safe.
  void PassOn(int sig, siginfo_t* info, void* context) const;

 private:
  const int* signals_;
  std::size_t count_;
  struct sigaction ours_ {};
  struct sigaction previous_[kTerminatingSignalCount]{};
  bool installed_[kTerminatingSignalCount] = {};
};

// Blocks, in the calling thread, every terminating and job-control signal
// for the life of the object, as while a chained handler runs.
class SignalsBlocked {
 public:
  SignalsBlocked();
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

}  // namespace base
