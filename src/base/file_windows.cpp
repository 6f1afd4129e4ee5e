#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/input_file.h"
#include "base/syserror.h"
#include "base/wide_windows.h"

namespace base::detail {

namespace {

// Names of the standard input, as on Linux: parameters can come through a
// pipe by the same command line on both systems.
bool IsStandardInput(const std::string& path) { return path == "/dev/stdin" || path == "/proc/self/fd/0"; }

}  // namespace

// `nonblocking` is asked for by callers that refuse anything but a regular
// file; they don't get the standard input either.
Result<InputFile> OpenInput(const std::string& path, bool nonblocking) {
  if (IsStandardInput(path) && !nonblocking) {
    int fd = ::_dup(0);
    if (fd < 0) return std::unexpected(SysError("open", path, errno));
    (void)::_setmode(fd, _O_BINARY);
    return InputFile{.fd = fd, .size_known = false};
  }
  int fd = ::_wopen(Widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    int err = errno;
    // Windows refuses to open a directory at all; Linux opens it and fails
    // the read, and so do the texts here.
    DWORD attributes = GetFileAttributesW(Widen(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return std::unexpected(Error("read " + path + ": is a directory"));
    return std::unexpected(SysError("open", path, err));
  }
  return InputFile{.fd = fd};
}

Result<InputInfo> StatInput(const InputFile& file, const std::string& path) {
  struct _stat64 st {};
  if (::_fstat64(file.fd, &st) != 0) return std::unexpected(SysError("stat", path, errno));
  return InputInfo{.regular = (st.st_mode & _S_IFMT) == _S_IFREG, .size = static_cast<unsigned long long>(st.st_size)};
}

Result<size_t> ReadInput(const InputFile& file, char* buf, size_t size, const std::string& path) {
  const unsigned int chunk = size > 0x40000000 ? 0x40000000u : static_cast<unsigned int>(size);
  for (;;) {
    int n = ::_read(file.fd, buf, chunk);
    if (n >= 0) return static_cast<size_t>(n);
    // A pipe whose writer is gone ends the input.
    if (errno == EPIPE) return size_t{0};
    if (errno != EINTR) return std::unexpected(SysError("read", path, errno));
  }
}

void CloseInput(const InputFile& file) { ::_close(file.fd); }

}  // namespace base::detail
