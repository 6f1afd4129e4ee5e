/*
 * Turns a Windows error code into a short fixed phrase by one switch. Codes with the same cause
 * share a phrase, and a code without an entry is shown by its number.
 */
#include "base/winerror_windows.h"

namespace base {

std::string WindowsErrorText(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "no such file or directory";
    case ERROR_ACCESS_DENIED: return "permission denied";
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return "file exists";
    case ERROR_DIRECTORY: return "not a directory";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "no space left on device";
    case ERROR_SHARING_VIOLATION: return "the file is in use by another process";
    case ERROR_FILENAME_EXCED_RANGE: return "file name too long";
    // Pipe calls report these three at different stages of the other end going away, and the
    // reader gets one phrase for them.
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED: return "broken pipe";
    case ERROR_INVALID_HANDLE: return "bad file descriptor";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return "out of memory";
    case ERROR_INVALID_PARAMETER: return "invalid parameter";
    case ERROR_NO_SUCH_LOGON_SESSION: return "no logon session";
    case ERROR_BAD_USERNAME: return "bad user name";
    // DWORD is unsigned, so the number is decimal and has no sign: code 1 gives "error 1".
    default: return "error " + std::to_string(code);
  }
}

}  // namespace base
