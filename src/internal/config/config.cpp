#include "internal/config/config.h"

#include <map>

#include "base/file.h"
#include "internal/config/files.h"
#include "internal/config/yamltext.h"
#include "secret/secret.h"

namespace internal::config {

namespace {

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

base::Result<> SaveAuth(const base::Getenv& getenv, secret::Store& secrets, const std::string& appKey,
                        const std::string& appSecret) {
  // The pair is stored whole or not at all: a new key beside the old secret
  // would sign every later call wrongly, and nothing would say so. So what
  // the store can't hold is refused before anything is written, and when
  // the secret still fails to go in, the key item is put back as it was.
  if (auto r = secrets.Fits(kServiceName, kKeyAppKey, appKey); !r) return r;
  if (auto r = secrets.Fits(kServiceName, kKeyAppSecret, appSecret); !r) return r;
  // A key item that can't be read couldn't be put back either: nothing is
  // written then (the write would most likely fail the same way).
  auto previous_key = secrets.Get(kServiceName, kKeyAppKey);
  if (!previous_key && previous_key.error().message != secret::kNotFound)
    return std::unexpected(std::move(previous_key.error()));
  if (auto r = secrets.Set(kServiceName, kKeyAppKey, appKey); !r) return r;
  if (auto r = secrets.Set(kServiceName, kKeyAppSecret, appSecret); !r) {
    if (previous_key) {
      (void)secrets.Set(kServiceName, kKeyAppKey, *previous_key);
    } else {
      (void)secrets.Remove(kServiceName, kKeyAppKey);
    }
    return r;
  }

  std::string home = EnvText(getenv, kHomeVariable);
  std::string dir = home.empty() ? kConfigDir : home + kSeparator + kConfigDir;
  std::string path = dir + kSeparator + "config.yaml";

  if (auto made = MakeDirectories(dir); !made) return made;

  return WriteConfigFile(path, WriteKey(kKeyAppKey, appKey));
}

}  // namespace internal::config
