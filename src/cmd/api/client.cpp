/*
 * Combines the credentials found by LoadAuth with the run's settings, environment, clock and
 * transport into one gateway client. Credentials come first, so a failed lookup returns before any
 * client is created.
 */
#include "cmd/api/client.h"

#include "internal/config/config.h"

namespace cmd::api {

base::Result<internal::client::CorvellaApiClient> NewClient(const Deps& deps) {
  auto auth = internal::config::LoadAuth(deps.ctx.getenv, deps.secrets);
  if (!auth) return std::unexpected(auth.error());
  const Settings& settings = deps.settings;
  // The transport is passed by address, so deps.transport must outlive the client's use of it.
  return internal::client::CreateCorvellaApiClient({.base_url = settings.base_url,
                                                    .timeout = settings.gateway_timeout,
                                                    .getenv = deps.ctx.getenv,
                                                    .now = deps.now,
                                                    .transport = &deps.transport},
                                                   auth->AppKey, auth->AppSecret);
}

}  // namespace cmd::api
