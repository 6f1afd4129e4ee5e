// Ctrl-C for the Windows tests, as the console sends it to the process.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>

#include "base/interrupt.h"

namespace testsupport {

// Sends CTRL_C_EVENT to this process and returns once a hold has seen it
// (base::Interrupted()), or false after 10 s. Without a console, as under
// wine in the tests, a SIGINT to the process's Unix side is what wine
// delivers as CTRL_C_EVENT: it is sent with /bin/kill, which wine starts as
// the Unix program it is, to the process id that scripts/wine-run.sh puts
// in CVL_WINE_PID.
inline bool SendCtrlC() {
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    const char* unix_pid = std::getenv("CVL_WINE_PID");
    const long pid = unix_pid ? std::strtol(unix_pid, nullptr, 10) : 0;
    if (pid <= 0) return false;
    std::wstring command = L"/bin/kill -INT " + std::to_wstring(pid);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
      return false;
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  for (int i = 0; i < 500 && !base::Interrupted(); ++i) Sleep(20);
  return base::Interrupted() != 0;
}

}  // namespace testsupport
