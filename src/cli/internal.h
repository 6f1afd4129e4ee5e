// Helpers shared by the framework's source files.
#pragma once

#include <string_view>

#include "cli/cli.h"

namespace cli {

Flag* FindFlag(Command& cmd, std::string_view name);
Flag* FindShorthand(Command& cmd, char c);
// Parses the flags of cmd out of args; returns the positional words.
base::Result<Args> ParseFlags(Command& cmd, const Args& args);

}  // namespace cli
