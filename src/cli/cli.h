// The command-line framework: command records, flags bound to variables,
// resolution of a command line to one command, help and usage, the help and
// completion commands, and error output.
//
// A program defines its commands as records, appends children, defines flags
// and marks required ones, then calls Execute with the process arguments.
// Execute prints every error itself ("Error: ..." and the usage block on
// standard error) and returns it, so the caller only has to pick the exit
// status. A run keeps what it finds out (which flags were given, whether help
// was asked for) to itself: the tree stays as it was defined, and may be run
// again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "cli/context.h"

namespace cli {

struct Command;
using Args = std::vector<std::string>;
using RunFn = std::function<base::Result<>(Context& ctx, Command& cmd, const Args& args)>;

struct Flag {
  enum class Type { String, Int, Bool };
  std::string name;
  char shorthand = 0;  // 0: none
  Type type = Type::String;
  std::variant<std::string*, int64_t*, bool*> target;
  std::string default_text;  // the default in its plain text form
  std::string usage;
  bool required = false;
  bool completes_files = false;  // its value is completed as a file name
  bool hidden = false;
};

struct Command {
  std::string Use;  // first word is the name
  std::string Short;
  std::string Long;
  std::string Version;  // non-empty gives a version flag
  RunFn Run;            // empty for groups

  // Set by the framework for its own commands.
  bool hidden = false;
  std::vector<std::string> aliases;
  bool no_args = false;               // positional words are refused
  bool disable_flag_parsing = false;  // every word goes to Run as is

  Command* parent = nullptr;
  std::vector<Command*> children;               // in the order they were appended
  std::vector<std::unique_ptr<Command>> owned;  // the children handed over to it
  std::vector<Flag> flags;                      // its own, in the order they were defined

  std::string Name() const;
  std::string CommandPath() const;
  bool Runnable() const { return static_cast<bool>(Run); }
};

// The operations a program uses.
// Appends child, which stays the caller's and must outlive parent's use.
void AddCommand(Command& parent, Command& child);
// Appends child and hands it over to parent.
Command& AddCommand(Command& parent, std::unique_ptr<Command> child);
// A flag's variable holds its default from the definition on, and again at
// the start of every parse of its command.
void StringFlag(Command& cmd, std::string* var, std::string name, char shorthand, std::string default_value,
                std::string usage);
void IntFlag(Command& cmd, int64_t* var, std::string name, char shorthand, int64_t default_value, std::string usage);
void BoolFlag(Command& cmd, bool* var, std::string name, char shorthand, bool default_value, std::string usage);
base::Result<> MarkFlagRequired(Command& cmd, const std::string& name);
// The flag's value names a file: shell completion offers file names for it.
base::Result<> MarkFlagFilename(Command& cmd, const std::string& name);
base::Result<> Execute(Command& root, Context& ctx, const Args& args);
// Calls fn with root while the framework's own commands (help and
// completion with its shell commands) hang under it as they do during
// Execute, for tools that document the whole tree.
void WithFrameworkCommands(Command& root, const std::function<void(Command&)>& fn);

// ---- Pieces shared inside the framework (exposed for tests) ----

// The 64-bit integer syntax of integer flags: optional sign; decimal, or
// 0x/0X hex, 0o/0O or leading-0 octal, 0b/0B binary; '_' between digits.
// Errors: parsing "<v>": invalid syntax / value out of range.
base::Result<int64_t> ParseInt64(const std::string& text);
base::Result<bool> ParseBool(const std::string& text);

std::string HelpText(const Command& cmd);
std::string UsageText(const Command& cmd);
std::string FlagTable(const Command& cmd);
bool IsAvailable(const Command& cmd);
// Names of the root's available children that resemble `typed`.
std::vector<std::string> SuggestionsFor(const Command& root, const std::string& typed);
// Edit distance over bytes, after lower-casing both texts.
size_t Levenshtein(const std::string& a, const std::string& b);

// The values of the framework's own flags in one run of a command.
struct Switches {
  bool help = false;
  bool version = false;
};

// The flags a command has while it runs: its own, then the framework's help
// flag (-h unless that is taken) and, for a command with a version, the
// version flag (-v unless taken), which write into `switches`. While a
// command line is being resolved, only a command's own flags are known. Help,
// usage and the flag table show these.
std::vector<Flag> RunFlags(const Command& cmd, Switches& switches);

// Completion: the scripts and the callback's answers.
std::string CompletionScript(const std::string& shell, const std::string& program, bool descriptions);
std::string CompleteAnswer(Command& root, const Args& words, bool descriptions);

}  // namespace cli
