#include "base/io.h"

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <string>

#include "base/syserror.h"

namespace base {

namespace {

// The reason of a failed WriteFile, in the words Linux uses for the same case.
std::string WriteErrorText(DWORD code) {
  switch (code) {
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED: return "broken pipe";
    case ERROR_INVALID_HANDLE: return "bad file descriptor";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "no space left on device";
    case ERROR_ACCESS_DENIED: return "permission denied";
    default: return "error " + std::to_string(code);
  }
}

}  // namespace

// Straight to the descriptor's handle: every byte goes out as it is ("\n"
// stays "\n"), and the cause of a failure is Windows' own (the C runtime
// would report a pipe without reader as "invalid argument").
Sink FdSink(int fd, std::string name) {
  return Sink([fd, name = std::move(name)](std::string_view bytes) -> Result<> {
    intptr_t raw = ::_get_osfhandle(fd);
    if (raw == -1 || raw == -2) return Fail("write " + name + ": bad file descriptor");
    HANDLE handle = reinterpret_cast<HANDLE>(raw);
    while (!bytes.empty()) {
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 30));
      DWORD written = 0;
      if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr))
        return Fail("write " + name + ": " + WriteErrorText(GetLastError()));
      bytes.remove_prefix(written);
    }
    return {};
  });
}

Source FdSource(int fd, std::string name) {
  return Source(
      [fd, name = std::move(name)](char* buf, size_t n) -> Result<size_t> {
        for (;;) {
          int got = ::_read(fd, buf, static_cast<unsigned>(std::min<size_t>(n, INT_MAX)));
          if (got >= 0) return static_cast<size_t>(got);
          if (errno == EINTR) continue;
          // A pipe whose writer is gone is the end of input, as on Linux.
          if (errno == EPIPE) return size_t{0};
          return Fail("read " + name + ": " + ErrnoText(errno));
        }
      },
      fd);
}

}  // namespace base
