// The api group: direct calls of any gateway method.
#pragma once

#include "cli/cli.h"

namespace cmd::api {

extern cli::Command ApiCmd;

// Builds the group afresh: defines its commands' flags and attaches them.
void Setup();

// Defined in call.cpp.
void SetupCall();

}  // namespace cmd::api
