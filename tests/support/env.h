// An environment for tests: a map of variables in place of the process's.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/env.h"

namespace testsupport {

using EnvMap = std::map<std::string, std::string>;

// A lookup in a copy of `vars`.
inline base::Getenv MapEnv(EnvMap vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// A lookup in `vars` itself, which the test may change between lookups; it
// must outlive the lookup.
inline base::Getenv MapEnvOf(const EnvMap& vars) {
  return [&vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace testsupport
