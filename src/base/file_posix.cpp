/*
 * Implements opening, examining, reading and closing an input over POSIX descriptors. OpenInput
 * returns a bare descriptor that nothing closes by itself: the caller passes it to CloseInput
 * once, after the last StatInput or ReadInput.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/input_file.h"
#include "base/syserror.h"

namespace base::detail {

Result<InputFile> OpenInput(const std::string& path, bool nonblocking) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (nonblocking ? O_NONBLOCK : 0));
  if (fd < 0) return std::unexpected(SysError("open", path, errno));
  // size_known keeps its default of true, so a bounded ReadFile stats even a pipe here; its check
  // while reading still applies.
  return InputFile{.fd = fd};
}

Result<InputInfo> StatInput(const InputFile& file, const std::string& path) {
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return std::unexpected(SysError("stat", path, errno));
  return InputInfo{.regular = S_ISREG(st.st_mode), .size = static_cast<unsigned long long>(st.st_size)};
}

Result<size_t> ReadInput(const InputFile& file, char* buf, size_t size, const std::string& path) {
  for (;;) {
    ssize_t n = ::read(file.fd, buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(SysError("read", path, errno));
  }
}

void CloseInput(const InputFile& file) { ::close(file.fd); }

}  // namespace base::detail
