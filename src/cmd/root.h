// The root command, the groups under it and the process entry.
#pragma once

#include <memory>

#include "base/error.h"
#include "cli/cli.h"
#include "cmd/deps.h"

namespace cmd {

// Builds the command tree and returns its root (without the framework's
// help and completion commands, which cli::Execute attaches while it runs).
// The tree may be run any number of times; `deps` must outlive it.
std::unique_ptr<cli::Command> NewRootCmd(const Deps& deps);

// Runs the program: builds the command tree and runs it over args (without
// the program name) with the streams and environment of `ctx`. Yields the
// exit status: 1 when the run ended with an error (printed by then), else 0.
int Main(const Deps& deps, cli::Context& ctx, const cli::Args& args);

}  // namespace cmd
