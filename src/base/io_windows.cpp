#include "base/io.h"

#include <windows.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <string>

#include "base/syserror.h"
#include "base/utf8.h"
#include "base/winerror_windows.h"

namespace base {

namespace {

bool WriteAll(HANDLE handle, std::string_view bytes, DWORD& error) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      error = GetLastError();
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

// A console shows each part of a character split between two writes as
// U+FFFD: what a write to a console ends in of an unfinished character is
// held back for the next one. Before a write to one console handle the
// others let out what they hold, so that the output keeps its order, and
// what is still held when the process ends goes out then (while the
// console's code page is still UTF-8: this outlives main's set-up).
class ConsoleCarries {
 public:
  ~ConsoleCarries() {
    for (auto& [handle, carry] : carries_) {
      DWORD error = 0;
      WriteAll(handle, carry.Rest(), error);
    }
  }
  std::string Take(HANDLE handle, std::string_view bytes) {
    for (auto& [other, carry] : carries_) {
      DWORD ignored = 0;  // that console's own writes report its failures
      if (other != handle) WriteAll(other, carry.Rest(), ignored);
    }
    return carries_[handle].Take(bytes);
  }

 private:
  std::map<HANDLE, Utf8Carry> carries_;
};

ConsoleCarries& Carries() {
  static ConsoleCarries carries;
  return carries;
}

}  // namespace

// Straight to the descriptor's handle: every byte goes out as it is ("\n"
// stays "\n"), and the cause of a failure is Windows' own (the C runtime
// would report a pipe without reader as "invalid argument"). A console gets
// whole characters only; pipes and files get the bytes as they are written.
Sink FdSink(int fd, std::string name) {
  intptr_t raw = ::_get_osfhandle(fd);
  DWORD mode = 0;
  const bool console = raw != -1 && raw != -2 && GetConsoleMode(reinterpret_cast<HANDLE>(raw), &mode);
  if (console) Carries();
  return Sink([fd, console, name = std::move(name)](std::string_view bytes) -> Result<> {
    intptr_t current = ::_get_osfhandle(fd);
    if (current == -1 || current == -2) return Fail("write " + name + ": bad file descriptor");
    HANDLE handle = reinterpret_cast<HANDLE>(current);
    DWORD error = 0;
    if (console) {
      if (!WriteAll(handle, Carries().Take(handle, bytes), error))
        return Fail("write " + name + ": " + WindowsErrorText(error));
      return {};
    }
    if (!WriteAll(handle, bytes, error)) return Fail("write " + name + ": " + WindowsErrorText(error));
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
