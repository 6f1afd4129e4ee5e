// Linux's calls beneath the file replacer (atomic_write_posix.cpp): O_PATH descriptors, which
// name an entry (a link too) without opening it, and getrandom.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/entries.h"

namespace base::detail {

int OpenEntry(int dir, const char* name) { return ::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC); }

int OpenRoot() { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }

ssize_t ReadLinkAt(int, const char*, int entry, char* buf, size_t size) { return ::readlinkat(entry, "", buf, size); }

bool RandomBytes(unsigned char* buf, size_t size) {
  // Called through syscall(): glibc has the wrapper only from 2.25.
  return ::syscall(SYS_getrandom, buf, size, 0) == static_cast<long>(size);
}

int SyncToDisk(int fd) { return ::fsync(fd); }

}  // namespace base::detail
