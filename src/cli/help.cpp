// Help, usage and the flag table, and the suggestions for a mistyped command.
#include <algorithm>

#include "base/quote.h"
#include "base/unicode.h"
#include "cli/cli.h"
#include "cli/internal.h"

namespace cli {

namespace {

std::string TrimRight(std::string_view s) { return base::TrimRightSpace(s); }

bool HasVisibleFlags(std::span<const Flag> flags) {
  return std::any_of(flags.begin(), flags.end(), [](const Flag& f) { return !f.hidden; });
}

// The flags cmd shows: those it has when it runs.
std::vector<Flag> ShownFlags(const Command& cmd) {
  Switches unused;
  return RunFlags(cmd, unused);
}

std::string Table(std::span<const Flag> all);

// Calls IsAvailable, which calls back here for each child, so a group nested at any depth counts
// only if something runnable and visible lies below it.
bool HasAvailableChildren(const Command& cmd) {
  return std::any_of(cmd.children.begin(), cmd.children.end(), [](const Command* c) { return IsAvailable(*c); });
}

// Joins the parent's path with the whole Use text, since this command's own CommandPath would drop
// the argument hints after the first word. A Use that already contains "[flags]" doesn't get it
// twice.
std::string UseLine(const Command& cmd, std::span<const Flag> flags) {
  std::string line = cmd.parent ? cmd.parent->CommandPath() + " " + cmd.Use : cmd.Use;
  if (HasVisibleFlags(flags) && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

bool IsHelpCommand(const Command& cmd) { return cmd.parent && cmd.Name() == "help" && cmd.parent->parent == nullptr; }

}  // namespace

// Without a space, find returns npos and substr yields the whole of Use.
std::string Command::Name() const { return Use.substr(0, Use.find(' ')); }

std::string Command::CommandPath() const { return parent ? parent->CommandPath() + " " + Name() : Name(); }

bool IsAvailable(const Command& cmd) {
  if (cmd.hidden || IsHelpCommand(cmd)) return false;
  return cmd.Runnable() || HasAvailableChildren(cmd);
}

std::string FlagTable(const Command& cmd) { return Table(ShownFlags(cmd)); }

namespace {

// Sorts pointers into the caller's span, so the flags must stay alive until the text is built.
std::string Table(std::span<const Flag> all) {
  std::vector<const Flag*> flags;
  for (const auto& f : all)
    if (!f.hidden) flags.push_back(&f);
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });

  std::vector<std::string> left;
  size_t width = 0;
  for (const Flag* f : flags) {
    // Six spaces stand in for "  -h, ", which keeps long names aligned whether or not a flag has a
    // shorthand.
    std::string l = f->shorthand ? std::string("  -") + f->shorthand + ", --" + f->name : "      --" + f->name;
    if (f->type == Flag::Type::String) l += " string";
    if (f->type == Flag::Type::Int) l += " int";
    width = std::max(width, l.size());
    left.push_back(std::move(l));
  }

  std::string out;
  // Later lines of a usage text start under the first one: if the widest left part is "
  // --method string" (21 bytes), they are indented by 24.
  const std::string continuation = "\n" + std::string(width + 3, ' ');
  for (size_t i = 0; i < flags.size(); ++i) {
    const Flag& f = *flags[i];
    out += left[i];
    out.append(width - left[i].size() + 3, ' ');
    for (char c : f.usage) {
      if (c == '\n') out += continuation;
      else out += c;
    }
    // A default equal to the type's zero value is not printed.
    bool zero = f.type == Flag::Type::String ? f.default_text.empty()
                : f.type == Flag::Type::Int  ? f.default_text == "0"
                                             : f.default_text == "false";
    if (!zero) {
      out += " (default ";
      out += f.type == Flag::Type::String ? base::Quote(f.default_text) : f.default_text;
      out += ")";
    }
    out += '\n';
  }
  return out;
}

}  // namespace

std::string UsageText(const Command& cmd) { return UsageText(cmd, ShownFlags(cmd)); }

std::string UsageText(const Command& cmd, std::span<const Flag> flags) {
  std::string out = "Usage:";
  if (cmd.Runnable()) out += "\n  " + UseLine(cmd, flags);
  bool children = HasAvailableChildren(cmd);
  if (children) {
    out += "\n  " + cmd.CommandPath() + " [command]";
    std::vector<const Command*> listed;
    // Names are padded to at least 11 bytes; hidden children also count towards the width, though
    // they aren't listed.
    size_t width = 11;
    for (const Command* c : cmd.children) {
      width = std::max(width, c->Name().size());
      // IsAvailable rejects the root's help command, so it is let in by name.
      if (IsAvailable(*c) || c->Name() == "help") listed.push_back(c);
    }
    std::sort(listed.begin(), listed.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
    out += "\n\nAvailable Commands:";
    for (const Command* c : listed) {
      std::string name = c->Name();
      name.resize(std::max(name.size(), width), ' ');
      out += "\n  " + name + " " + c->Short;
    }
  }
  // Trimming drops the table's final newline; the parts that follow supply their own.
  if (HasVisibleFlags(flags)) out += "\n\nFlags:\n" + TrimRight(Table(flags));
  if (children) out += "\n\nUse \"" + cmd.CommandPath() + " [command] --help\" for more information about a command.";
  out += "\n";
  return out;
}

// Falls back to Short when Long is empty. Usage is added only for a command that runs or has
// children, hidden ones included.
std::string HelpText(const Command& cmd) {
  std::string text = TrimRight(cmd.Long.empty() ? cmd.Short : cmd.Long);
  std::string out;
  if (!text.empty()) out = text + "\n\n";
  if (cmd.Runnable() || !cmd.children.empty()) out += UsageText(cmd);
  return out;
}

// The suggestions of "Did you mean this?" after an unknown command.

size_t Levenshtein(const std::string& a_in, const std::string& b_in) {
  std::string a = base::SimpleLower(a_in), b = base::SimpleLower(b_in);
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      // The three candidates are dropping a byte of a, inserting a byte of b, and matching or
      // replacing one.
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  // The swap after each row leaves the finished one in prev; with an empty a, this is still the
  // initial row, giving b's length.
  return prev[b.size()];
}

std::vector<std::string> SuggestionsFor(const Command& root, const std::string& typed) {
  std::vector<std::string> out;
  std::string lower = base::SimpleLower(typed);
  for (const Command* c : root.children) {
    if (!IsAvailable(*c)) continue;
    std::string name = c->Name();
    // The prefix test catches short input that is many edits away: "co" suggests "configure"
    // despite a distance of 7. Empty input is a prefix of every name, so it suggests all available
    // children.
    if (Levenshtein(typed, name) <= 2 || base::SimpleLower(name).starts_with(lower)) out.push_back(name);
  }
  return out;
}

}  // namespace cli
