// macOS has no pipe2: the flags are set on each end after pipe. The
// program starts no other program there, so no end can leak meanwhile.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/pipe.h"

namespace base {

bool OpenPipe(int fds[2], bool nonblocking) {
  if (::pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    const int flags = ::fcntl(fds[i], F_GETFL);
    if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0 || flags < 0 ||
        (nonblocking && ::fcntl(fds[i], F_SETFL, flags | O_NONBLOCK) != 0)) {
      const int saved = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      fds[0] = fds[1] = -1;
      errno = saved;
      return false;
    }
  }
  return true;
}

}  // namespace base
