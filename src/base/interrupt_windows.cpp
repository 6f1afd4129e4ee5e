#include "base/interrupt.h"

#include <windows.h>

#include <atomic>

namespace base {

namespace {

std::atomic<bool> g_holding{false};
std::atomic<int> g_event{0};  // the first console event of the current hold, plus one
std::atomic<int> g_held{0};   // the first of any hold of the run, plus one
HANDLE g_released = nullptr;  // set while nothing is held

// Runs on a thread of its own, which the console starts for the event.
// Ctrl-C and Ctrl-Break are recorded and end nothing. A closing console,
// a logoff or a shutdown ends the process once the handler returns,
// whatever it answers: the handler waits for the hold to end (the system
// allows a few seconds), so the step is put right first.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (!g_holding.load()) return FALSE;  // the handlers before ours, or the default
  int none = 0;
  g_event.compare_exchange_strong(none, static_cast<int>(event) + 1);
  none = 0;
  g_held.compare_exchange_strong(none, static_cast<int>(event) + 1);
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && g_released) WaitForSingleObject(g_released, 4000);
  return TRUE;
}

}  // namespace

HoldInterrupts::HoldInterrupts() {
  if (!g_released) g_released = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  if (g_released) ResetEvent(g_released);
  g_event.store(0);
  g_holding.store(true);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

HoldInterrupts::~HoldInterrupts() {
  g_holding.store(false);
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  if (g_released) SetEvent(g_released);
}

int Interrupted() { return g_holding.load() ? g_event.load() : 0; }

bool InterruptHeld() { return g_held.load() != 0; }

// Nothing waits on a descriptor here: the Credential Manager answers at
// once, and its writes look at Interrupted() before they begin.
int InterruptFd() { return -1; }

const char* InterruptName(int interrupt) {
  switch (interrupt - 1) {
    case CTRL_C_EVENT: return "CTRL_C_EVENT";
    case CTRL_BREAK_EVENT: return "CTRL_BREAK_EVENT";
    case CTRL_CLOSE_EVENT: return "CTRL_CLOSE_EVENT";
    case CTRL_LOGOFF_EVENT: return "CTRL_LOGOFF_EVENT";
    case CTRL_SHUTDOWN_EVENT: return "CTRL_SHUTDOWN_EVENT";
    default: return "a console event";
  }
}

// As the console's default handling ends a process on Ctrl-C or
// Ctrl-Break.
void EndByHeldInterrupt() {
  if (g_held.load() == 0) return;
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace base
