#include "base/io.h"

#include <io.h>

#include <cerrno>
#include <climits>

#include "base/syserror.h"

namespace base {

// The C runtime's descriptors, in binary mode (main sets the standard
// streams so): every byte goes through as it is, "\n" stays "\n".
Sink FdSink(int fd, std::string name) {
  return Sink([fd, name = std::move(name)](std::string_view bytes) -> Result<> {
    while (!bytes.empty()) {
      unsigned chunk = static_cast<unsigned>(std::min<size_t>(bytes.size(), INT_MAX));
      int n = ::_write(fd, bytes.data(), chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail("write " + name + ": " + ErrnoText(errno));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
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
