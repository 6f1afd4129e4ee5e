// The POSIX side of the configuration files: the home directory, making
// the directory and replacing the file.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/syserror.h"
#include "internal/config/config.h"
#include "internal/config/files.h"

namespace internal::config {

namespace {

// Where a write to path lands: path itself, or the end of the chain of
// symbolic links that starts there (which need not exist yet). `st` gets the
// status of that file, and `exists` whether there is one.
base::Result<std::string> FinalTarget(const std::string& path, struct stat& st, bool& exists) {
  std::string target = path;
  for (int hops = 0;; ++hops) {
    if (::lstat(target.c_str(), &st) != 0) {
      if (errno != ENOENT) return std::unexpected(base::SysError("open", target, errno));
      exists = false;
      return target;
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      return target;
    }
    if (hops == 40) return std::unexpected(base::SysError("open", path, ELOOP));
    std::string link(PATH_MAX, '\0');
    ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n < 0) return std::unexpected(base::SysError("open", target, errno));
    if (static_cast<size_t>(n) == link.size())
      return std::unexpected(base::SysError("open", target, ENAMETOOLONG));
    link.resize(static_cast<size_t>(n));
    if (link.empty()) return std::unexpected(base::SysError("open", target, ENOENT));
    if (link[0] != '/') {
      size_t slash = target.rfind('/');
      link = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + link;
    }
    target = std::move(link);
  }
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes all of text to fd; false with errno set on failure.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes text into fd (opened on target), then flushes it to disk.
base::Result<> FillAndSync(int fd, const std::string& target, const std::string& text) {
  if (!WriteAll(fd, text)) {
    int err = errno;
    return base::Fail("While marshaling config: " + base::SysError("write", target, err).message);
  }
  if (::fsync(fd) != 0) return std::unexpected(base::SysError("sync", target, errno));
  return {};
}

// Creates a new file of unpredictable name beside target, for writing
// only, and puts its name in `name`: 0600 when it is to replace an existing
// file (whose mode it takes later), else 0644 before the umask like any new
// file. -1 with errno set when that fails.
int CreateTemporary(const std::string& target, bool replacing, std::string& name) {
  const std::string prefix = DirectoryOf(target) + "/." + target.substr(target.rfind('/') + 1) + ".";
  for (int attempt = 0;; ++attempt) {
    unsigned char random[8];
    if (::syscall(SYS_getrandom, random, sizeof random, 0) != sizeof random) return -1;
    name = prefix;
    for (unsigned char b : random) {
      name += "0123456789abcdef"[b >> 4];
      name += "0123456789abcdef"[b & 15];
    }
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                    replacing ? 0600 : 0644);
    if (fd >= 0 || errno != EEXIST || attempt == 8) return fd;
  }
}

// Gives the new file the owner (where we may) and the mode of the file it
// replaces. The owner goes first, as a change of owner clears set-id bits.
base::Result<> TakeOwnerAndMode(int fd, const std::string& target, const struct stat& old) {
  if ((::geteuid() == 0 || old.st_uid == ::geteuid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM)
    return std::unexpected(base::SysError("chown", target, errno));
  if (::fchmod(fd, old.st_mode & 07777) != 0) return std::unexpected(base::SysError("chmod", target, errno));
  return {};
}

// The old way, for a directory that takes no new entries while the file
// itself is writable: truncate and write in place.
base::Result<> WriteInPlace(const std::string& target, const std::string& text) {
  int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::SysError("open", target, errno));
  struct stat st{};
  base::Result<> done;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) done = base::Fail("open " + target + ": not a regular file");
  else if (::ftruncate(fd, 0) != 0) done = std::unexpected(base::SysError("open", target, errno));
  else done = FillAndSync(fd, target, text);
  ::close(fd);
  return done;
}

void SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

const char kHomeVariable[] = "HOME";
const char kNoHome[] = "$HOME is not defined";

bool IsFileEntry(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

base::Result<> MakeDirectories(const std::string& dir) {
  // Creates the directory and its missing parents; an existing one keeps its mode.
  std::string partial;
  for (size_t pos = 0; pos != std::string::npos;) {
    size_t next = dir.find('/', pos + 1);
    partial = dir.substr(0, next);
    pos = next;
    if (partial.empty() || partial == "/") continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(base::SysError("mkdir", partial, errno));
  }
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(base::SysError("mkdir", dir, errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(base::SysError("mkdir", dir, ENOTDIR));
  return {};
}

base::Result<> WriteConfigFile(const std::string& path, const std::string& text) {
  struct stat old{};
  bool exists = false;
  auto target = FinalTarget(path, old, exists);
  if (!target) return std::unexpected(target.error());
  if (exists && S_ISDIR(old.st_mode)) return std::unexpected(base::SysError("open", *target, EISDIR));
  // A FIFO or device in its place would block the write or swallow it.
  if (exists && !S_ISREG(old.st_mode)) return base::Fail("open " + *target + ": not a regular file");

  // The text goes to a new file that then takes the old one's place, so that
  // no moment shows a partly written file. A directory that takes no new
  // entries leaves only the old way: in place, when the file lets us.
  std::string name;
  int fd = CreateTemporary(*target, exists, name);
  if (fd < 0) {
    int err = errno;
    if (exists && (err == EACCES || err == EPERM)) return WriteInPlace(*target, text);
    return std::unexpected(base::SysError("open", *target, err));
  }
  base::Result<> done = exists ? TakeOwnerAndMode(fd, *target, old) : base::Result<>();
  if (done) done = FillAndSync(fd, *target, text);
  ::close(fd);  // after fsync a failing close loses nothing
  if (done && ::rename(name.c_str(), target->c_str()) != 0)
    done = std::unexpected(base::SysError("rename", *target, errno));
  if (!done) {
    ::unlink(name.c_str());
    return done;
  }
  SyncDirectory(DirectoryOf(*target));
  return {};
}

}  // namespace internal::config
