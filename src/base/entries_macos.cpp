// macOS's calls beneath the file replacer (atomic_write_posix.cpp). macOS
// has no O_PATH: an entry is opened for reading, O_SYMLINK opening a link
// itself instead of what it points to, non-blocking and never as a
// controlling terminal, so that a FIFO or a device met on the way is opened
// without waiting or taking effect. A directory must therefore be readable,
// not only searchable, to be gone through. freadlink comes only with macOS
// 13, so a link is read by its directory and name, and the entry must still
// be the one opened, before and after.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/entries.h"

namespace base::detail {

namespace {

bool SameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` in `dir` is, unfollowed, the entry open as `entry`.
bool StillThere(int dir, const char* name, const struct stat& entry) {
  struct stat now {};
  return ::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && SameEntry(now, entry);
}

}  // namespace

int OpenEntry(int dir, const char* name) {
  return ::openat(dir, name, O_RDONLY | O_SYMLINK | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

int OpenRoot() { return ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

ssize_t ReadLinkAt(int dir, const char* name, int entry, char* buf, size_t size) {
  struct stat opened {};
  if (::fstat(entry, &opened) != 0) return -1;
  if (!StillThere(dir, name, opened)) {
    errno = ENOENT;
    return -1;
  }
  const ssize_t n = ::readlinkat(dir, name, buf, size);
  if (n < 0) return -1;
  // A link is never changed in place: the same entry after the read was
  // the one read.
  if (!StillThere(dir, name, opened)) {
    errno = ENOENT;
    return -1;
  }
  return n;
}

bool RandomBytes(unsigned char* buf, size_t size) {
  ::arc4random_buf(buf, size);  // never fails
  return true;
}

// fsync leaves the data in the drive's cache on macOS: a power cut could
// then lose a file that was already renamed over the old one. F_FULLFSYNC
// asks the drive to write it out; the configuration is small and written
// rarely, so its cost (milliseconds) does not matter. A file system that
// does not take it (some network ones) gets fsync.
int SyncToDisk(int fd) {
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
  return ::fsync(fd);
}

}  // namespace base::detail
