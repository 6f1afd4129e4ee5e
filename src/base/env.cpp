/*
 * Reads environment variables through a replaceable lookup, with a helper that treats empty values
 * as unset.
 */
#include "base/env.h"

#include <cstdlib>

namespace base {

std::optional<std::string> NonEmptyEnv(const Getenv& getenv, const std::string& name) {
  // Calling an empty std::function would throw.
  if (!getenv) return std::nullopt;
  auto value = getenv(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

Getenv ProcessEnv() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    // Copied, as a later setenv may invalidate the pointer.
    return std::string(value);
  };
}

}  // namespace base
