// Resolution of a command line and execution of the resolved command.
#include <algorithm>
#include <memory>

#include "base/quote.h"
#include "base/unicode.h"
#include "cli/cli.h"
#include "cli/internal.h"

namespace cli {

namespace {

// While a command line is resolved, a command's own flags are known, not yet
// the help and version flags the framework gives it when it runs.
bool IsBoolFlag(Command& cmd, std::string_view name) {
  const Flag* f = FindFlag(cmd.flags, name);
  return f && f->type == Flag::Type::Bool;
}

bool IsBoolShorthand(Command& cmd, char c) {
  const Flag* f = FindShorthand(cmd.flags, c);
  return f && f->type == Flag::Type::Bool;
}

// Whether `word` is a flag that takes the following word as its value, as
// far as the flags known to cmd while resolving can tell.
bool TakesNextWord(Command& cmd, const std::string& word) {
  if (word.starts_with("--")) return word.find('=') == std::string::npos && !IsBoolFlag(cmd, word.substr(2));
  return word.size() == 2 && word[0] == '-' && word[1] != '=' && !IsBoolShorthand(cmd, word[1]);
}

// The words of args that are not flags or flag values, in order.
Args NonFlagWords(Command& cmd, const Args& args) {
  Args words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (w == "--") break;
    if (TakesNextWord(cmd, w)) {
      if (args.size() - i <= 2) break;  // the value is the last word
      ++i;
      continue;
    }
    if (!w.empty() && w[0] != '-') words.push_back(w);
  }
  return words;
}

// args without the first non-flag occurrence of `word`.
Args WithoutWord(Command& cmd, const Args& args, const std::string& word) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (w == "--") break;
    if (TakesNextWord(cmd, w)) {
      ++i;
      continue;
    }
    if (!w.starts_with("-") && w == word) {
      Args out(args.begin(), args.begin() + static_cast<ptrdiff_t>(i));
      out.insert(out.end(), args.begin() + static_cast<ptrdiff_t>(i) + 1, args.end());
      return out;
    }
  }
  return args;
}

Command* FindChild(Command& cmd, const std::string& name) {
  for (Command* c : cmd.children) {
    if (c->Name() == name) return c;
    if (std::find(c->aliases.begin(), c->aliases.end(), name) != c->aliases.end()) return c;
  }
  return nullptr;
}

struct Found {
  Command* cmd;
  Args args;
};

// Resolves the words of a command line to one command. Fails only at the
// root, for a first word that names no command.
base::Result<Found> Find(Command& root, const Args& args) {
  Command* cmd = &root;
  Args rest = args;
  for (;;) {
    Args words = NonFlagWords(*cmd, rest);
    if (words.empty()) break;
    Command* child = FindChild(*cmd, words[0]);
    if (!child) break;
    rest = WithoutWord(*cmd, rest, words[0]);
    cmd = child;
  }
  if (cmd == &root && !root.children.empty()) {
    Args words = NonFlagWords(root, rest);
    if (!words.empty()) {
      std::string msg = "unknown command " + base::Quote(words[0]) + " for " + base::Quote(root.CommandPath());
      auto suggestions = SuggestionsFor(root, words[0]);
      if (!suggestions.empty()) {
        msg += "\n\nDid you mean this?\n";
        for (const auto& s : suggestions) msg += "\t" + s + "\n";
      }
      return base::Fail(msg);
    }
  }
  return Found{cmd, rest};
}

enum class Outcome { Done, ShowHelp };

base::Result<Outcome> ExecuteCommand(Context& ctx, Command& cmd, const Args& args) {
  Switches switches;
  const std::vector<Flag> flags = RunFlags(cmd, switches);
  Parsed parsed{.positional = args};
  if (!cmd.disable_flag_parsing) {
    auto got = ParseFlags(flags, args);
    if (!got) return std::unexpected(got.error());
    parsed = std::move(*got);
  }
  const Args& positional = parsed.positional;
  if (switches.help) return Outcome::ShowHelp;
  if (!cmd.Version.empty() && switches.version) {
    (void)ctx.out.Write(cmd.Name() + " version " + cmd.Version + "\n");
    return Outcome::Done;
  }
  if (!cmd.Runnable()) return Outcome::ShowHelp;
  if (cmd.no_args && !positional.empty())
    return base::Fail("unknown command " + base::Quote(positional[0]) + " for " + base::Quote(cmd.CommandPath()));
  std::vector<std::string> missing;
  for (const auto& f : cmd.flags)
    if (f.required && !parsed.changed.contains(f.name)) missing.push_back(f.name);
  if (!missing.empty()) {
    std::sort(missing.begin(), missing.end());
    std::string names;
    for (size_t i = 0; i < missing.size(); ++i) names += (i ? "\", \"" : "") + missing[i];
    return base::Fail("required flag(s) \"" + names + "\" not set");
  }
  if (auto run = cmd.Run(ctx, cmd, positional); !run) return std::unexpected(std::move(run.error()));
  return Outcome::Done;
}

// A shell's command under "completion" and its flag's variable.
struct ShellCommand {
  Command cmd;
  bool no_descriptions = false;
};

// The commands the framework adds under the root for one run.
struct FrameworkCommands {
  Command help;
  Command complete;
  Command completion;
  std::vector<ShellCommand> shells;  // sized once: the commands are linked by address
  std::vector<Command*> added;
};

std::string ShellLong(const Shell& shell, const std::string& program) {
  std::string text = "Generate the autocompletion script for " + program + " in " + std::string(shell.name) + ".\n\n";
  if (!shell.note.empty()) text += std::string(shell.note) + "\n\n";
  text += "Load the completions into the current shell:\n\n\t" + shell.Load(program) + "\n\n";
  text += "Load them in every new shell (run once):\n\n\t" + shell.Persist(program) + "\n\n";
  text += "The change takes effect in shells started afterwards.\n";
  return text;
}

void AddFrameworkCommands(Command& root, FrameworkCommands& fc, const Args& args) {
  const std::string program = root.Name();

  fc.help.Use = "help [command]";
  fc.help.Short = "Help about any command";
  fc.help.Long = "Help provides help for any command in the application.\nSimply type " + program +
                 " help [path to command] for full details.";
  fc.help.Run = [&root](Context& ctx, Command&, const Args& words) -> base::Result<> {
    auto found = Find(root, words);
    if (!found) {
      (void)ctx.err.Write("Unknown help topic " + base::QuoteList(words) + "\n");
      // The root is not the command running: its usage shows only its own
      // flags.
      (void)ctx.err.Write(UsageText(root, root.flags));
      return {};
    }
    (void)ctx.out.Write(HelpText(*found->cmd));
    return {};
  };
  AddCommand(root, fc.help);
  fc.added.push_back(&fc.help);

  if (!args.empty() && (args[0] == "__complete" || args[0] == "__completeNoDesc")) {
    fc.complete.Use = "__complete [command-line]";
    fc.complete.Short = "Request shell completion choices for the specified command-line";
    fc.complete.aliases = {"__completeNoDesc"};
    fc.complete.hidden = true;
    fc.complete.disable_flag_parsing = true;
    bool descriptions = args[0] == "__complete";
    fc.complete.Run = [&root, descriptions](Context& ctx, Command&, const Args& words) -> base::Result<> {
      (void)ctx.out.Write(CompleteAnswer(root, words, descriptions));
      return {};
    };
    AddCommand(root, fc.complete);
    fc.added.push_back(&fc.complete);
  }

  if (!FindChild(root, "completion")) {
    fc.completion.Use = "completion";
    fc.completion.Short = "Generate the autocompletion script for the specified shell";
    fc.completion.Long = "Generate the autocompletion script for " + program +
                         " for the specified shell.\n"
                         "See each sub-command's help for details on how to use the generated script.\n";
    fc.completion.no_args = true;
    const auto shells = Shells();
    fc.shells.resize(shells.size());
    for (size_t i = 0; i < shells.size(); ++i) {
      const Shell& shell = shells[i];
      Command& sh = fc.shells[i].cmd;
      sh.Use = shell.name;
      sh.Short = "Generate the autocompletion script for " + std::string(shell.name);
      sh.Long = ShellLong(shell, program);
      sh.no_args = true;
      bool* no_descriptions = &fc.shells[i].no_descriptions;
      BoolFlag(sh, no_descriptions, "no-descriptions", 0, false, "disable completion descriptions");
      sh.Run = [&shell, program, no_descriptions](Context& ctx, Command&, const Args&) -> base::Result<> {
        (void)ctx.out.Write(shell.Script(program, !*no_descriptions));
        return {};
      };
      AddCommand(fc.completion, sh);
    }
    AddCommand(root, fc.completion);
    fc.added.push_back(&fc.completion);
  }
}

void RemoveFrameworkCommands(Command& root, FrameworkCommands& fc) {
  auto& kids = root.children;
  for (Command* c : fc.added) kids.erase(std::remove(kids.begin(), kids.end(), c), kids.end());
}

}  // namespace

void AddCommand(Command& parent, Command& child) {
  child.parent = &parent;
  parent.children.push_back(&child);
}

Command& AddCommand(Command& parent, std::unique_ptr<Command> child) {
  Command& added = *child;
  parent.owned.push_back(std::move(child));
  AddCommand(parent, added);
  return added;
}

namespace {

// Detaches the framework's commands again when it goes out of scope.
struct Attached {
  Command& root;
  FrameworkCommands& fc;
  ~Attached() { RemoveFrameworkCommands(root, fc); }
};

}  // namespace

void WithFrameworkCommands(Command& root, const std::function<void(Command&)>& fn) {
  FrameworkCommands fc;
  AddFrameworkCommands(root, fc, {});
  Attached attached{root, fc};
  fn(root);
}

base::Result<> Execute(Command& root, Context& ctx, const Args& args) {
  FrameworkCommands fc;
  AddFrameworkCommands(root, fc, args);
  Attached attached{root, fc};

  auto found = Find(root, args);
  if (!found) {
    (void)ctx.err.Write("Error: " + found.error().message + "\n");
    (void)ctx.err.Write("Run '" + root.CommandPath() + " --help' for usage.\n");
    return std::unexpected(found.error());
  }
  Command& cmd = *found->cmd;
  auto outcome = ExecuteCommand(ctx, cmd, found->args);
  if (outcome && *outcome == Outcome::ShowHelp) (void)ctx.out.Write(HelpText(cmd));
  // Output that did not reach standard output (a full disk, a closed pipe)
  // fails the run like any error of the command, whoever wrote it.
  if (outcome && ctx.out.failed()) outcome = std::unexpected(*ctx.out.failed());
  if (!outcome) {
    // In three writes, so that a message of any size (one that quotes a
    // whole answer) is never copied to be printed.
    (void)ctx.err.Write("Error: ");
    (void)ctx.err.Write(outcome.error().message);
    (void)ctx.err.Write("\n");
    (void)ctx.err.Write(UsageText(cmd) + "\n");
    return std::unexpected(std::move(outcome.error()));
  }
  return {};
}

}  // namespace cli
