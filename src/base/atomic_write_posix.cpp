// Replacing a file on POSIX systems (atomic_write.h). What differs between
// them is in entries.h.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "base/atomic_write.h"
#include "base/entries.h"
#include "base/replace_steps.h"
#include "base/syserror.h"

namespace base {

namespace {

// The most of an old file's text held to be put back, should a write in
// place fail.
constexpr size_t kMaxReadBack = size_t(4) << 20;

// A descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// What a write may go through: a directory or link of ours or root's, and
// no directory that every user may write to (unless the sticky bit keeps
// them to their own entries). Anything else another user could point
// elsewhere, or swap, under us. `shown` names it in the error about `path`.
Result<> CheckOwnerAndMode(const struct stat& st, const std::string& shown, const std::string& path) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return Fail("open " + path + ": " + shown + " belongs to another user");
  if (S_ISDIR(st.st_mode) && (st.st_mode & (S_IWOTH | S_ISVTX)) == S_IWOTH)
    return Fail("open " + path + ": every user may write to " + shown);
  return {};
}

// Where a path ends once its links are followed: the directory holding the
// end (held open, so that what follows happens in the directory that was
// looked at), the end's name there, its path for messages, and its status
// when it exists.
struct ChainEnd {
  Fd dir;
  std::string name;
  std::string path;
  struct stat st {};
  bool exists = false;
};

// Follows the last part of `shown` from `dir`, the directory that holds it,
// to an entry that is no link or is missing. The system looks up one name at
// a time here, so that nothing on the way goes unchecked: a link must be
// ours or root's, is read through the descriptor that was checked, and its
// target takes its place in what is left to follow; a directory gone through
// (".." too) must pass CheckOwnerAndMode. A path that ends in "/" ends at
// the directory itself ("."). Errors are about `path`, the path asked for.
Result<ChainEnd> FollowLinks(Fd dir, std::string shown, const std::string& path) {
  ChainEnd end{std::move(dir), "", std::move(shown)};
  auto fail = [&](int err) { return std::unexpected(SysError("open", end.path, err)); };
  size_t pos = end.path.rfind('/') + 1;  // where the parts still to follow begin
  for (int hops = 0;;) {
    const size_t slash = end.path.find('/', pos);
    const bool last = slash == std::string::npos;
    std::string part = end.path.substr(pos, slash - pos);
    const std::string here = end.path.substr(0, slash);
    if (part.empty() || part == ".") {
      if (!last) {
        pos = slash + 1;
        continue;
      }
      part = ".";
    }
    Fd entry(detail::OpenEntry(end.dir.get(), part.c_str()));
    if (entry.get() < 0 && (errno != ENOENT || !last)) return fail(errno);
    if (entry.get() >= 0 && ::fstat(entry.get(), &end.st) != 0) return fail(errno);
    if (last && (entry.get() < 0 || !S_ISLNK(end.st.st_mode))) {
      end.name = part;
      end.exists = entry.get() >= 0;
      break;
    }
    if (S_ISDIR(end.st.st_mode)) {
      if (auto ok = CheckOwnerAndMode(end.st, here, path); !ok) return std::unexpected(ok.error());
      end.dir = std::move(entry);
      pos = slash + 1;
      continue;
    }
    if (!S_ISLNK(end.st.st_mode)) return fail(ENOTDIR);
    if (auto ours = CheckOwnerAndMode(end.st, here, path); !ours) return std::unexpected(ours.error());
    if (++hops > 40) return std::unexpected(SysError("open", path, ELOOP));
    std::string link(PATH_MAX, '\0');
    ssize_t n = detail::ReadLinkAt(end.dir.get(), part.c_str(), entry.get(), link.data(), link.size());
    if (n < 0) return std::unexpected(SysError("open", here, errno));
    if (static_cast<size_t>(n) == link.size()) return std::unexpected(SysError("open", here, ENAMETOOLONG));
    link.resize(static_cast<size_t>(n));
    if (link.empty()) return std::unexpected(SysError("open", here, ENOENT));
    // A relative link counts from the directory it is in, which is open; an
    // absolute one from the root, which is root's.
    const std::string rest = last ? "" : end.path.substr(slash);
    if (link[0] == '/') {
      end.dir = Fd(detail::OpenRoot());
      if (end.dir.get() < 0) return std::unexpected(SysError("open", "/", errno));
      pos = 0;
    }
    end.path = end.path.substr(0, pos).append(link).append(rest);
  }
  // What is made in the directory is flushed through it, which takes a
  // descriptor opened for reading.
  end.dir = Fd(::openat(end.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (end.dir.get() < 0) return fail(errno);
  return end;
}

// Opens the directory that holds path, following links to it (checked as
// in FollowLinks), and checks it: the new file is made and renamed in there.
Result<Fd> OpenParentDirectory(const std::string& path) {
  const std::string dir = DirectoryOf(path);
  Fd parent(::open(DirectoryOf(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return std::unexpected(SysError("open", path, errno));
  auto end = FollowLinks(std::move(parent), dir, path);
  if (!end) return std::unexpected(end.error());
  Fd fd(::openat(end->dir.get(), end->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return std::unexpected(SysError("open", path, errno));
  if (auto ok = CheckOwnerAndMode(st, end->path, path); !ok) return std::unexpected(ok.error());
  return fd;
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

Result<> WriteError(const std::string& prefix, const std::string& target, int err) {
  return Fail(prefix + SysError("write", target, err).message);
}

// Writes text into fd (opened on target), then flushes it to disk.
Result<> FillAndSync(int fd, const std::string& prefix, const std::string& target, const std::string& text) {
  if (!WriteAll(fd, text)) return WriteError(prefix, target, errno);
  if (detail::SyncToDisk(fd) != 0) return std::unexpected(SysError("sync", target, errno));
  return {};
}

// Creates a new file of unpredictable name beside `name` in dir, for
// writing only, and puts its name in `temp`: 0600 when it is to replace an
// existing file (whose mode it takes later), else 0644 before the umask
// like any new file. -1 with errno set when that fails.
int CreateTemporary(int dir, const std::string& name, bool replacing, std::string& temp) {
  for (int attempt = 0;; ++attempt) {
    unsigned char random[8];
    if (!detail::RandomBytes(random, sizeof random)) return -1;
    temp = "." + name + ".";
    for (unsigned char b : random) {
      temp += "0123456789abcdef"[b >> 4];
      temp += "0123456789abcdef"[b & 15];
    }
    int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                      replacing ? 0600 : 0644);
    if (fd >= 0 || errno != EEXIST || attempt == 8) return fd;
  }
}

// Gives the new file the owner (where we may) and the mode of the file it
// replaces. The owner goes first, as a change of owner clears set-id bits.
Result<> TakeOwnerAndMode(int fd, const std::string& target, const struct stat& old) {
  if ((::geteuid() == 0 || old.st_uid == ::geteuid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM)
    return std::unexpected(SysError("chown", target, errno));
  if (::fchmod(fd, old.st_mode & 07777) != 0) return std::unexpected(SysError("chmod", target, errno));
  return {};
}

// The old text of fd, when it can be read whole and is of a size to hold
// in memory.
std::optional<std::string> ReadBack(int fd, const struct stat& st) {
  if (st.st_size > static_cast<off_t>(kMaxReadBack)) return std::nullopt;
  std::string old(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < old.size()) {
    ssize_t n = ::pread(fd, old.data() + done, old.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }
  return old;
}

// Puts the old text back after a failed write in place: it fits in the
// blocks the file already had.
void PutBack(int fd, const std::string& old) {
  if (::ftruncate(fd, static_cast<off_t>(old.size())) == 0 && ::lseek(fd, 0, SEEK_SET) == 0 && WriteAll(fd, old))
    (void)detail::SyncToDisk(fd);
}

// The old way, for a directory that takes no new entries while the file
// itself is writable: write in place. The new text goes over the old one
// and the file is cut to its length afterwards, so that the old text keeps
// its blocks; when the write or the flush fails (a full disk), the old text
// goes back and the failure is reported.
Result<> WriteInPlace(int dir, const std::string& name, const std::string& prefix, const std::string& target,
                      const std::string& text) {
  const int flags = O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  Fd file(::openat(dir, name.c_str(), O_RDWR | flags));
  // A file we may write but not read has no old text to go back to.
  if (file.get() < 0 && errno == EACCES) file = Fd(::openat(dir, name.c_str(), O_WRONLY | flags));
  const int fd = file.get();
  if (fd < 0) return std::unexpected(SysError("open", target, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fail("open " + target + ": not a regular file");
  const std::optional<std::string> old = ReadBack(fd, st);

  Result<> done;
  if (!WriteAll(fd, text)) done = WriteError(prefix, target, errno);
  else if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0)
    done = std::unexpected(SysError("open", target, errno));
  else if (detail::SyncToDisk(fd) != 0) done = std::unexpected(SysError("sync", target, errno));
  if (!done && old) PutBack(fd, *old);
  return done;
}

// The POSIX steps of ReplaceAtomically, in the directory `end` was found in (held
// open, so that nothing can swap it under us).
class PosixReplace final : public detail::ReplaceSteps {
 public:
  PosixReplace(const ChainEnd& end, const std::string& write_error_prefix) : end_(end), prefix_(write_error_prefix) {}
  ~PosixReplace() override { Close(); }

  Result<bool> Create() override {
    fd_ = CreateTemporary(end_.dir.get(), end_.name, end_.exists, temp_);
    if (fd_ >= 0) return true;
    int err = errno;
    if (end_.exists && (err == EACCES || err == EPERM)) return false;
    return std::unexpected(SysError("open", end_.path, err));
  }
  Result<> FillAndSync(const std::string& text) override { return base::FillAndSync(fd_, prefix_, end_.path, text); }
  Result<> CarryOver() override { return end_.exists ? TakeOwnerAndMode(fd_, end_.path, end_.st) : Result<>(); }
  Result<> Rename() override {
    Close();  // after fsync a failing close loses nothing
    const int at = end_.dir.get();
    if (::renameat(at, temp_.c_str(), at, end_.name.c_str()) != 0)
      return std::unexpected(SysError("rename", end_.path, errno));
    (void)detail::SyncToDisk(at);
    return {};
  }
  void Discard() override {
    Close();
    ::unlinkat(end_.dir.get(), temp_.c_str(), 0);
  }
  Result<> WriteInPlace(const std::string& text) override {
    return base::WriteInPlace(end_.dir.get(), end_.name, prefix_, end_.path, text);
  }

 private:
  void Close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  const ChainEnd& end_;
  const std::string& prefix_;
  int fd_ = -1;
  std::string temp_;
};

}  // namespace

Result<> WriteFileAtomically(const std::string& path, const std::string& text, const AtomicWriteOptions& opts) {
  // Nothing goes through a directory or link that another user could turn
  // to a file of their choosing: neither the directory of the file nor,
  // when the file is a link, its links and the directories they go through.
  auto dir = OpenParentDirectory(path);
  if (!dir) return std::unexpected(dir.error());
  auto end = FollowLinks(std::move(*dir), path, path);
  if (!end) return std::unexpected(end.error());

  const std::string& target = end->path;
  const struct stat& old = end->st;
  const bool exists = end->exists;
  if (exists && S_ISDIR(old.st_mode)) return std::unexpected(SysError("open", target, EISDIR));
  // A FIFO or device in its place would block the write or swallow it.
  if (exists && !S_ISREG(old.st_mode)) return Fail("open " + target + ": not a regular file");

  // A directory that takes no new entries leaves only the old way: in place,
  // when the file lets us.
  PosixReplace steps(*end, opts.write_error_prefix);
  return detail::ReplaceAtomically(steps, text);
}

}  // namespace base
