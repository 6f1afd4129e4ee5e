#include "internal/config/config.h"

#include <fcntl.h>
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

std::string NonEmptyEnv(const cli::Context& ctx, const std::string& name) {
  if (!ctx.getenv) return "";
  return ctx.getenv(name).value_or("");
}

secret::Options SecretOptions(const cli::Context& ctx) {
  secret::Options opts;
  opts.getenv = ctx.getenv;
  return opts;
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

}  // namespace

base::Result<Auth> LoadAuth(const cli::Context& ctx) {
  std::string home = NonEmptyEnv(ctx, "HOME");
  if (home.empty()) return base::Fail("$HOME is not defined");
  std::string dir = CleanAbsolute(home + "/" + kConfigDir);
  std::map<std::string, std::string> file = ReadConfig(dir);

  auto value = [&](const char* key, const char* env) {
    std::string v = NonEmptyEnv(ctx, env);
    if (!v.empty()) return v;
    auto it = file.find(key);
    return it == file.end() ? std::string() : it->second;
  };
  Auth auth{value(kKeyAppKey, "CVL_APP_KEY"), value(kKeyAppSecret, "CVL_APP_SECRET")};

  if (auth.AppKey.empty() || auth.AppSecret.empty()) {
    secret::Options opts = SecretOptions(ctx);
    auto key = secret::Get(opts, kServiceName, kKeyAppKey);
    auto sec = secret::Get(opts, kServiceName, kKeyAppSecret);
    if (key && sec && !key->empty() && !sec->empty()) {
      auth.AppKey = *key;
      auth.AppSecret = *sec;
    }
  }
  if (auth.AppKey.empty() || auth.AppSecret.empty())
    return base::Fail("未找到 appkey/appsecret，请运行 `cvl-cli configure` 进行设置");
  return auth;
}

base::Result<> SaveAuth(const cli::Context& ctx, const std::string& appKey, const std::string& appSecret) {
  secret::Options opts = SecretOptions(ctx);
  if (auto r = secret::Set(opts, kServiceName, kKeyAppKey, appKey); !r) return r;
  if (auto r = secret::Set(opts, kServiceName, kKeyAppSecret, appSecret); !r) return r;

  std::string home = NonEmptyEnv(ctx, "HOME");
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

  const std::string text = WriteKey(kKeyAppKey, appKey);
  // A FIFO or device in place of the file would block the open or swallow
  // the text: only a regular file (or none) is written. A directory is left
  // to open, which names it.
  auto notRegular = [&] { return base::Fail("open " + path + ": not a regular file"); };
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return notRegular();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0 && errno == ENXIO) return notRegular();  // a FIFO that appeared meanwhile
  if (fd < 0) return std::unexpected(base::SysError("open", path, errno));
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return notRegular();
  }
  if (::ftruncate(fd, 0) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(base::SysError("open", path, err));
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return base::Fail("While marshaling config: " + base::SysError("write", path, err).message);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(base::SysError("sync", path, err));
  }
  ::close(fd);
  return {};
}

}  // namespace internal::config
