// The gateway client a command calls through, made for this run from the
// program's dependencies.
#pragma once

#include "base/error.h"
#include "cmd/deps.h"
#include "internal/client/cvlopenapi.h"

namespace cmd::api {

// A gateway client for this run, with the credentials LoadAuth finds (its
// error unchanged when it finds none).
base::Result<internal::client::CorvellaApiClient> NewClient(const Deps& deps);

}  // namespace cmd::api
