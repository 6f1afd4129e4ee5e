#include "base/interrupt.h"

namespace base {

// Nothing is held on Windows yet: a console control event ends the process
// as before.
HoldInterrupts::HoldInterrupts() = default;
HoldInterrupts::~HoldInterrupts() = default;

int Interrupted() { return 0; }

bool InterruptHeld() { return false; }

int InterruptFd() { return -1; }

const char* InterruptName(int) { return "a signal"; }

void EndByHeldInterrupt() {}

}  // namespace base
