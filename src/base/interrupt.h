// Interrupts held back while a step that must not be left half done runs:
// Ctrl-C (SIGINT), SIGTERM, SIGHUP and the other signals that end a process
// by default (SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE) then don't end
// it at once.
// The signal is recorded, waits that watch InterruptFd() end early, the step
// puts things right and returns its error, and the process ends by the
// signal once that error has been reported (EndByHeldInterrupt, at the end
// of main). On Windows the console's events are held alike: Ctrl-C,
// Ctrl-Break, and a closing console, logoff or shutdown (which the system
// ends the process after, once the hold is over).
//
//   {
//     base::HoldInterrupts hold;
//     ... write one part; if (base::Interrupted()) undo it and fail ...
//   }
//   ... report the error ...
//   base::EndByHeldInterrupt();
#pragma once

namespace base {

class HoldInterrupts {
 public:
  // Takes those signals over, in front of whatever handled them (see
  // SignalChain); a signal the process ignores stays ignored.
  // Holds don't nest.
  HoldInterrupts();
  // Gives them back. A signal that came meanwhile stays recorded for
  // EndByHeldInterrupt; one that comes later acts as it did before.
  ~HoldInterrupts();
  HoldInterrupts(const HoldInterrupts&) = delete;
  HoldInterrupts& operator=(const HoldInterrupts&) = delete;
};

// The interrupt that came during the hold in force, 0 when none did or
// nothing is held. Async-signal-safe.
int Interrupted();

// Whether an interrupt came during any hold of the run.
bool InterruptHeld();

// A descriptor that is readable once an interrupt came while held, for a
// wait to watch beside its own; -1 when nothing is held.
int InterruptFd();

// The interrupt's name: "SIGINT" for SIGINT, "CTRL_C_EVENT" for Ctrl-C on
// Windows.
const char* InterruptName(int sig);

// Ends the process by the interrupt that was held, the way the signal ends
// it by default; returns when none was.
void EndByHeldInterrupt();

}  // namespace base
