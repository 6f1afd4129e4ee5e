#include "base/file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/syserror.h"
#include "base/wide_windows.h"

namespace base {

namespace {

// Names of the standard input, as on Linux: parameters can come through a
// pipe by the same command line on both systems.
bool IsStandardInput(const std::string& path) { return path == "/dev/stdin" || path == "/proc/self/fd/0"; }

}  // namespace

Result<std::string> ReadFile(const std::string& path, const ReadLimits& limits) {
  const bool standard_input = IsStandardInput(path) && !limits.regular_only;
  int fd = standard_input ? ::_dup(0) : ::_wopen(Widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    int err = errno;
    // Windows refuses to open a directory at all; Linux opens it and fails
    // the read, and so do the texts here.
    DWORD attributes = GetFileAttributesW(Widen(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return std::unexpected(Error("read " + path + ": is a directory"));
    return std::unexpected(SysError("open", path, err));
  }
  if (standard_input) (void)::_setmode(fd, _O_BINARY);
  auto fail = [&](Error e) {
    ::_close(fd);
    return std::unexpected(std::move(e));
  };
  if (limits.regular_only || (limits.max_bytes && !standard_input)) {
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
