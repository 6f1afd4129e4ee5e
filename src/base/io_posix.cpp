/*
 * Wraps a file descriptor as a sink or source, trying calls interrupted by a signal again. Neither
 * closes the descriptor, so it must stay open while they are in use.
 */
#include "base/io.h"

#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/syserror.h"

namespace base {

Sink FdSink(int fd, std::string name) {
  return Sink([fd, name = std::move(name)](std::string_view bytes) -> Result<> {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail("write " + name + ": " + ErrnoText(errno));
      }
      // A write may take only part of the bytes: if 4 of 10 went out, the loop goes on with the
      // other 6.
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  });
}

Source FdSource(int fd, std::string name) {
  return Source(
      [fd, name = std::move(name)](char* buf, size_t n) -> Result<size_t> {
        for (;;) {
          ssize_t got = ::read(fd, buf, n);
          // A short read is returned as it is, without waiting to fill the buffer; 0 is the end of
          // input.
          if (got >= 0) return static_cast<size_t>(got);
          if (errno == EINTR) continue;
          return Fail("read " + name + ": " + ErrnoText(errno));
        }
      },
      fd);
}

}  // namespace base
