// What the program is set to: where the platform lives, how long its
// exchanges may take, which secret store holds the credentials. main runs
// the commands with the defaults; tests run them with their own.
#pragma once

#include <chrono>
#include <string>

#include "cli/context.h"
#include "secret/store.h"

namespace cmd {

struct Settings {
  // Where the platform lives: scheme and host, no trailing slash.
  std::string base_url = "https://open.corvella.com";
  // Overall time-out of one gateway exchange.
  std::chrono::milliseconds gateway_timeout{60'000};
  // Documentation downloads: connect time-out, and the longest wait for the
  // next byte of the body.
  std::chrono::milliseconds docs_connect_timeout{30'000};
  std::chrono::milliseconds docs_idle_timeout{60'000};
  // The secret store; null: the operating system's, reached with the run's
  // environment.
  secret::Store* secrets = nullptr;
};

// The settings of the run in progress.
const Settings& CurrentSettings();

// The secret store of the run in progress: the settings' own, or the
// operating system's reached with the run's environment.
secret::Store& SecretStore(const cli::Context& ctx);

}  // namespace cmd
