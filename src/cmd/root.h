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

// Builds the command tree, then runs it over args (without the program
// name) with deps.ctx. Errors have been printed when this returns one.
base::Result<> Run(const Deps& deps, const cli::Args& args);

// Runs the program: the exit status of the run, 1 when it ended with an
// error (printed by then), else 0.
int Main(const Deps& deps, const cli::Args& args);

}  // namespace cmd
