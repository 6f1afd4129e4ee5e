// Helpers shared by the framework's source files.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>

#include "cli/cli.h"

namespace cli {

const Flag* FindFlag(std::span<const Flag> flags, std::string_view name);
const Flag* FindShorthand(std::span<const Flag> flags, char c);

// What parsing a command line's flags found.
struct Parsed {
  Args positional;
  std::set<std::string> changed;  // the long names of the flags given
};
// Sets every flag's variable to its default, then parses the flags out of
// args into them.
base::Result<Parsed> ParseFlags(std::span<const Flag> flags, const Args& args);

// The usage block of cmd showing `flags` as its flags.
std::string UsageText(const Command& cmd, std::span<const Flag> flags);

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
