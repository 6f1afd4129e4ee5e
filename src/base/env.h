// Environment lookups. Code reads variables through a lookup function, so
// that a test can hand it any environment; the entry point hands it the
// process's own.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace base {

// A variable's value, or nothing when it is unset. An empty function is an
// environment in which every variable is unset.
using Getenv = std::function<std::optional<std::string>(const std::string&)>;

// The value of `name` when it is set and not empty (an empty value counts
// as unset wherever the program reads a variable).
std::optional<std::string> NonEmptyEnv(const Getenv& getenv, const std::string& name);

// The process's own environment.
Getenv ProcessEnv();

}  // namespace base
