// Helpers shared by the framework's source files.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli/cli.h"

namespace cli {

Flag* FindFlag(Command& cmd, std::string_view name);
Flag* FindShorthand(Command& cmd, char c);
// Parses the flags of cmd out of args; returns the positional words.
base::Result<Args> ParseFlags(Command& cmd, const Args& args);

// A shell the completion command writes a script for: the script, how to
// load it into the current shell and into every new one, and what the shell
// needs first (empty: nothing).
struct Shell {
  std::string_view name;
  std::string_view script;   // @PROG@, @ID@ and @REQ@ stand for the program, its identifier, the callback
  std::string_view load;     // @PROG@ stands for the program
  std::string_view persist;  // @PROG@ stands for the program
  std::string_view note;

  std::string Script(const std::string& program, bool descriptions) const;
  std::string Load(const std::string& program) const;
  std::string Persist(const std::string& program) const;
};

// Every shell, in the order of the completion command's subcommands.
std::span<const Shell> Shells();

}  // namespace cli
