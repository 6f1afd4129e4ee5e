// Credentials: where the app key and app secret are found, and how they are
// stored.
#pragma once

#include <string>

#include "base/env.h"
#include "base/error.h"
#include "secret/secret.h"

namespace internal::config {

struct Auth {
  std::string AppKey;
  std::string AppSecret;
};

constexpr const char* kConfigDir = ".cvl-cli";
constexpr const char* kServiceName = "cvl-cli";
constexpr const char* kKeyAppKey = "app_key";
constexpr const char* kKeyAppSecret = "app_secret";
// Configuration files are read up to this size; a larger one is ignored.
constexpr size_t kMaxConfigFile = size_t(4) << 20;

// Finds both credentials: the environment (CVL_APP_KEY, CVL_APP_SECRET),
// then ~/.cvl-cli/config.*, then the secret store. `getenv` is the
// environment of the run (HOME included).
base::Result<Auth> LoadAuth(const base::Getenv& getenv, secret::Store& secrets);

// Stores both in the secret store and the app key in ~/.cvl-cli/config.yaml.
base::Result<> SaveAuth(const base::Getenv& getenv, secret::Store& secrets, const std::string& appKey,
                        const std::string& appSecret);

// Replaces the file at path with text as base::WriteFileAtomically does, its
// write errors reading "While marshaling config: write ...".
base::Result<> WriteConfigFile(const std::string& path, const std::string& text);

}  // namespace internal::config
