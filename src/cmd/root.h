// The root command and the process entry.
#pragma once

#include "base/error.h"
#include "cli/cli.h"
#include "cmd/settings.h"

namespace cmd {

// Builds the command tree afresh and returns its root (without the
// framework's help and completion commands, which Execute attaches).
cli::Command& Tree(const Settings& settings);

// Builds the command tree afresh, then runs it over args (without the
// program name). Errors have been printed when this returns one.
base::Result<> Run(cli::Context& ctx, const Settings& settings, const cli::Args& args);

// Runs the program with the process's context; ends the process with status
// 1 when the run ends with an error, else returns.
void Execute(cli::Context& ctx, const Settings& settings, const cli::Args& args);

// Attaches configure under the root (defined in configure.cpp).
void SetupConfigure(cli::Command& root);

}  // namespace cmd
