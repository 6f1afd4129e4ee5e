#include "internal/config/config.h"

#include <map>
#include <optional>

#include "base/atomic_write.h"
#include "base/file.h"
#include "base/interrupt.h"
#include "base/paths.h"
#include "internal/config/yamltext.h"
#include "secret/secret.h"

namespace internal::config {

namespace {

// The variable naming the user's home directory, and the error when it is
// unset or empty.
#ifdef _WIN32
constexpr const char kHomeVariable[] = "USERPROFILE";
constexpr const char kNoHome[] = "%userprofile% is not defined";
#else
constexpr const char kHomeVariable[] = "HOME";
constexpr const char kNoHome[] = "$HOME is not defined";
#endif

using base::AbsoluteClean;
using base::IsFileEntry;
using base::MakeDirectories;
constexpr const char* kSeparator = base::kPathSeparator;

// The names tried in the configuration directory, in order; whichever is
// found is read as YAML.
constexpr const char* kConfigNames[] = {
    "config.json", "config.toml",   "config.yaml",   "config.yml", "config.properties", "config.props", "config.prop",
    "config.hcl",  "config.tfvars", "config.dotenv", "config.env", "config.ini",        "config",
};

std::string EnvText(const base::Getenv& getenv, const std::string& name) {
  return base::NonEmptyEnv(getenv, name).value_or("");
}

// The values of the configuration file in dir; empty when there is none or
// it can't be read or decoded.
std::map<std::string, std::string> ReadConfig(const std::string& dir) {
  for (const char* name : kConfigNames) {
    std::string path = dir + kSeparator + name;
    if (!IsFileEntry(path)) continue;
    auto data = base::ReadFile(path, {.max_bytes = kMaxConfigFile, .regular_only = true});
    if (!data) return {};
    auto values = ReadTopLevel(*data);
    if (!values) return {};
    return std::move(*values);
  }
  return {};
}

}  // namespace

base::Result<Auth> LoadAuth(const base::Getenv& getenv, secret::Store& secrets) {
  std::string home = EnvText(getenv, kHomeVariable);
  if (home.empty()) return base::Fail(kNoHome);
  std::string dir = AbsoluteClean(home + kSeparator + kConfigDir);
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

namespace {

// Added to the error when a half-written pair could not be put back.
constexpr const char kPairBroken[] = "密钥库中的 appkey 和 appsecret 已不再匹配";

// Whether a failed write may have gone in all the same: anything short of
// the store's plain refusal (no answer, an interrupt, an answer lost or
// unreadable, the store gone) leaves it open.
bool Unsettled(const base::Error& e) { return e.kind != base::ErrorKind::kRefused; }

// The item as it is before it is written: its secret, or none when there is
// no such item.
base::Result<std::optional<std::string>> Previous(secret::Store& secrets, const char* user) {
  auto got = secrets.Get(kServiceName, user);
  if (got) return std::optional<std::string>(std::move(*got));
  if (got.error().kind == base::ErrorKind::kNotFound) return std::nullopt;
  return std::unexpected(std::move(got.error()));
}

// Writes the key, then the secret. Where that stops halfway (the secret
// refused, or a write whose outcome is not known, so that it may or may not
// have gone in), both items are put back as they were; when that fails too,
// the error says that the stored pair no longer holds together.
base::Result<> WritePair(secret::Store& secrets, const std::string& appKey, const std::string& appSecret,
                         const std::optional<std::string>& old_key, const std::optional<std::string>& old_secret) {
  base::Result<> written = secrets.Set(kServiceName, kKeyAppKey, appKey);
  bool secret_touched = false;
  if (written) {
    written = secrets.Set(kServiceName, kKeyAppSecret, appSecret);
    secret_touched = !written && Unsettled(written.error());
  } else if (!Unsettled(written.error())) {
    return written;  // refused: nothing was written
  }
  if (written) return {};

  base::Error cause = std::move(written.error());
  auto restored = secrets.PutBack(kServiceName, kKeyAppKey, old_key);
  if (restored && secret_touched) restored = secrets.PutBack(kServiceName, kKeyAppSecret, old_secret);
  if (restored) return std::unexpected(std::move(cause));
  std::string message = cause.message + "；" + kPairBroken + "（恢复原值失败: " + restored.error().message +
                        "），请重新运行 `cvl-cli configure`";
  return std::unexpected(base::Error(std::move(message), std::move(cause)));
}

}  // namespace

base::Result<> SaveAuth(const base::Getenv& getenv, secret::Store& secrets, const std::string& appKey,
                        const std::string& appSecret) {
  // The pair is stored whole or not at all: a new key beside the old secret
  // would sign every later call wrongly, and nothing would say so. So what
  // the store can't hold is refused before anything is written, the items
  // as they were are read first, and a write that stops halfway is undone.
  // Ctrl-C and the other signals that would end the run meanwhile end the
  // waits, not the run (base/interrupt.h): the
  // run ends by the signal once the items are put back and the error is
  // reported.
  if (auto r = secrets.Fits(kServiceName, kKeyAppKey, appKey); !r) return r;
  if (auto r = secrets.Fits(kServiceName, kKeyAppSecret, appSecret); !r) return r;
  {
    base::HoldInterrupts hold;
    // An item that can't be read couldn't be put back either: nothing is
    // written then (the write would most likely fail the same way).
    auto old_key = Previous(secrets, kKeyAppKey);
    if (!old_key) return std::unexpected(std::move(old_key.error()));
    auto old_secret = Previous(secrets, kKeyAppSecret);
    if (!old_secret) return std::unexpected(std::move(old_secret.error()));
    if (auto r = WritePair(secrets, appKey, appSecret, *old_key, *old_secret); !r) return r;
  }

  std::string home = EnvText(getenv, kHomeVariable);
  std::string dir = home.empty() ? kConfigDir : home + kSeparator + kConfigDir;
  std::string path = dir + kSeparator + "config.yaml";

  if (auto made = MakeDirectories(dir); !made) return made;

  return WriteConfigFile(path, WriteKey(kKeyAppKey, appKey));
}

base::Result<> WriteConfigFile(const std::string& path, const std::string& text) {
  return base::WriteFileAtomically(path, text, {.write_error_prefix = "While marshaling config: "});
}

}  // namespace internal::config
