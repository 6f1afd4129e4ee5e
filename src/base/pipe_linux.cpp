/*
 * Opens the pipe with pipe2, which sets the flags atomically at creation.
 */
#include <fcntl.h>
#include <unistd.h>

#include "base/pipe.h"

namespace base {

bool OpenPipe(int fds[2], bool nonblocking) { return ::pipe2(fds, O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0)) == 0; }

}  // namespace base
