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

// Replaces the file at path with text: written to a new file beside it,
// flushed to disk and renamed over it, so that a reader sees the old text
// or the new, never a part. An existing file's mode (and owner, where that
// may be set) carries over; a new file gets 0644 before the umask. A
// symbolic link stays: the end of its chain is replaced, in its own
// directory, and created when missing. When that directory takes no new
// entries, a writable existing file is written in place. Nothing is written
// through a directory (the file's own, or the one at the end of its links)
// or a link that belongs to another user than us or root, nor through a
// directory that every user may write to without the sticky bit: "open
// <path>: <dir or link> belongs to another user", "open <path>: every user
// may write to <dir>". Other errors name the step: "open <file>: <reason>",
// "While marshaling config: write ...", "sync ...", "rename ..."; the old
// file is then untouched (put back as it was, when written in place), and
// no temporary file stays behind.
base::Result<> WriteConfigFile(const std::string& path, const std::string& text);

}  // namespace internal::config
