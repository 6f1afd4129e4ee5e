#include "internal/config/config.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "base/file.h"
#include "base/syserror.h"
#include "internal/config/yamltext.h"
#include "secret/secret.h"

namespace internal::config {

namespace {

// The names tried in the configuration directory, in order; whichever is
// found is read as YAML.
constexpr const char* kConfigNames[] = {
    "config.json", "config.toml", "config.yaml",  "config.yml",  "config.properties",
    "config.props", "config.prop", "config.hcl",  "config.tfvars", "config.dotenv",
    "config.env",  "config.ini",  "config",
};

std::string EnvText(const base::Getenv& getenv, const std::string& name) {
  return base::NonEmptyEnv(getenv, name).value_or("");
}

std::string CleanAbsolute(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) p = path;
  return p.lexically_normal().string();
}

// The values of the configuration file in dir; empty when there is none or
// it can't be read or decoded.
std::map<std::string, std::string> ReadConfig(const std::string& dir) {
  for (const char* name : kConfigNames) {
    std::string path = dir + "/" + name;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    auto data = base::ReadFile(path, {.max_bytes = kMaxConfigFile, .regular_only = true});
    if (!data) return {};
    auto values = ReadTopLevel(*data);
    if (!values) return {};
    return std::move(*values);
  }
  return {};
}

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
    if (::getrandom(random, sizeof random, 0) != sizeof random) return -1;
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

base::Result<Auth> LoadAuth(const base::Getenv& getenv, secret::Store& secrets) {
  std::string home = EnvText(getenv, "HOME");
  if (home.empty()) return base::Fail("$HOME is not defined");
  std::string dir = CleanAbsolute(home + "/" + kConfigDir);
  std::map<std::string, std::string> file = ReadConfig(dir);

  auto value = [&](const char* key, const char* env) {
    std::string v = EnvText(getenv, env);
    if (!v.empty()) return v;
    auto it = file.find(key);
    return it == file.end() ? std::string() : it->second;
  };
  Auth auth{value(kKeyAppKey, "CVL_APP_KEY"), value(kKeyAppSecret, "CVL_APP_SECRET")};

  if (auth.AppKey.empty() || auth.AppSecret.empty()) {
    auto key = secrets.Get(kServiceName, kKeyAppKey);
    auto sec = secrets.Get(kServiceName, kKeyAppSecret);
    if (key && sec && !key->empty() && !sec->empty()) {
      auth.AppKey = *key;
      auth.AppSecret = *sec;
    }
  }
  if (auth.AppKey.empty() || auth.AppSecret.empty())
    return base::Fail("未找到 appkey/appsecret，请运行 `cvl-cli configure` 进行设置");
  return auth;
}

base::Result<> SaveAuth(const base::Getenv& getenv, secret::Store& secrets, const std::string& appKey,
                        const std::string& appSecret) {
  if (auto r = secrets.Set(kServiceName, kKeyAppKey, appKey); !r) return r;
  if (auto r = secrets.Set(kServiceName, kKeyAppSecret, appSecret); !r) return r;

  std::string home = EnvText(getenv, "HOME");
  std::string dir = home.empty() ? kConfigDir : home + "/" + kConfigDir;
  std::string path = dir + "/config.yaml";

  // Create the directory and its missing parents; an existing one keeps its mode.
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

  return WriteConfigFile(path, WriteKey(kKeyAppKey, appKey));
}

}  // namespace internal::config
