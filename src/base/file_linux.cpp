/*
 * Reads a whole file by direct system calls: open, an fstat when the limits ask for one, then
 * reads until one returns 0. Failures after the open go through one lambda that closes the
 * descriptor.
 */
#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/syserror.h"

namespace base {

Result<std::string> ReadFile(const std::string& path, const ReadLimits& limits) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before fstat could tell
  // that it is to be refused. O_NOCTTY keeps a terminal from becoming the process's controlling
  // one.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (limits.regular_only ? O_NONBLOCK : 0);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return std::unexpected(SysError("open", path, errno));
  // The Error argument is built before the call, so errno is read before close can change it.
  auto fail = [&](Error e) {
    ::close(fd);
    return std::unexpected(std::move(e));
  };
  if (limits.regular_only || limits.max_bytes) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return fail(SysError("stat", path, errno));
    if (limits.regular_only && !S_ISREG(st.st_mode)) return fail(Error("read " + path + ": not a regular file"));
    if (limits.max_bytes && static_cast<size_t>(st.st_size) > limits.max_bytes)
      return fail(Error("read " + path + ": file too large"));
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(SysError("read", path, errno));
    if (n == 0) break;
    // Checked before appending, so that memory never grows past the bound.
    if (limits.max_bytes && static_cast<size_t>(n) > limits.max_bytes - data.size())
      return fail(Error("read " + path + ": file too large"));
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace base
