#include "base/file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/syserror.h"
#include "base/wide_windows.h"

namespace base {

Result<std::string> ReadFile(const std::string& path, const ReadLimits& limits) {
  int fd = ::_wopen(Widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return std::unexpected(SysError("open", path, errno));
  auto fail = [&](Error e) {
    ::_close(fd);
    return std::unexpected(std::move(e));
  };
  if (limits.regular_only || limits.max_bytes) {
    struct _stat64 st{};
    if (::_fstat64(fd, &st) != 0) return fail(SysError("stat", path, errno));
    if (limits.regular_only && (st.st_mode & _S_IFMT) != _S_IFREG)
      return fail(Error("read " + path + ": not a regular file"));
    if (limits.max_bytes && static_cast<unsigned long long>(st.st_size) > limits.max_bytes)
      return fail(Error("read " + path + ": file too large"));
  }
  std::string data;
  char buf[65536];
  for (;;) {
    int n = ::_read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A pipe whose writer is gone ends the input.
    if (n < 0 && errno == EPIPE) break;
    if (n < 0) return fail(SysError("read", path, errno));
    if (n == 0) break;
    // Checked before appending, so that memory never grows past the bound.
    if (limits.max_bytes && static_cast<size_t>(n) > limits.max_bytes - data.size())
      return fail(Error("read " + path + ": file too large"));
    data.append(buf, static_cast<size_t>(n));
  }
  ::_close(fd);
  return data;
}

}  // namespace base
