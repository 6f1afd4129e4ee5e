// Flag definition and parsing.
#include <algorithm>
#include <limits>

#include "base/integer.h"
#include "base/quote.h"
#include "cli/cli.h"
#include "cli/internal.h"

namespace cli {

namespace {

// Flags are records on a command, each pointing at a variable its definer owns, and parsing writes
// its results straight through those pointers. For a run, RunFlags copies the command's flags and
// adds help and version; ParseFlags then resets every variable to its default and walks the words,
// passing those that look like flags to ParseLong or ParseShort. Both store through SetValue and
// note the flag's long name in the changed set, which lets the executor tell a flag that was given
// from one left at its default. The variables must therefore outlive every run of the command.
Flag& Define(Command& cmd, Flag flag) {
  cmd.flags.push_back(std::move(flag));
  return cmd.flags.back();
}

base::Error SyntaxError(const std::string& text) {
  return base::Error("parsing " + base::Quote(text) + ": invalid syntax");
}

base::Error RangeError(const std::string& text) {
  return base::Error("parsing " + base::Quote(text) + ": value out of range");
}

// Setting bit 0x20 turns 'X' into 'x' but also alters other characters, so the result is fit only
// for comparison with lower-case letters.
char Lower(char c) { return static_cast<char>(c | 0x20); }

// Whether the underscores in s stand only between digits (a base prefix
// counts as a digit).
bool UnderscoresOk(std::string_view s) {
  // With the last character's kind remembered, "0x_1F" passes because the prefix counts as a
  // digit, "1__2" fails at the second underscore, and "1_" fails at the final check.
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

std::string DisplayName(const Flag& f) {
  if (f.shorthand) return std::string("-") + f.shorthand + ", --" + f.name;
  return "--" + f.name;
}

// The variable is written only after its text parses, so a rejected number or bool leaves the
// earlier value in place.
base::Result<> SetValue(const Flag& f, const std::string& value) {
  base::Result<> set;
  switch (f.type) {
    case Flag::Type::String: *std::get<std::string*>(f.target) = value; break;
    case Flag::Type::Int: {
      auto v = ParseInt64(value);
      if (v) *std::get<int64_t*>(f.target) = *v;
      else set = std::unexpected(v.error());
      break;
    }
    case Flag::Type::Bool: {
      auto v = ParseBool(value);
      if (v) *std::get<bool*>(f.target) = *v;
      else set = std::unexpected(v.error());
      break;
    }
  }
  if (!set) {
    return base::Fail("invalid argument " + base::Quote(value) + " for " + base::Quote(DisplayName(f)) +
                      " flag: " + set.error().message);
  }
  return {};
}

// Puts the flag's default back into its variable.
void SetDefault(const Flag& f) {
  switch (f.type) {
    case Flag::Type::String: *std::get<std::string*>(f.target) = f.default_text; break;
    // IntFlag stored this text with std::to_string, so it is plain decimal and reads back as the
    // same number.
    case Flag::Type::Int: *std::get<int64_t*>(f.target) = ParseInt64(f.default_text).value_or(0); break;
    case Flag::Type::Bool: *std::get<bool*>(f.target) = f.default_text == "true"; break;
  }
}

// The pointer leads into the command's flag vector, so defining another flag may invalidate it.
Flag* FindOwnFlag(Command& cmd, std::string_view name) {
  for (auto& f : cmd.flags)
    if (f.name == name) return &f;
  return nullptr;
}

Flag BoolFlagOf(bool* var, std::string name, char shorthand, std::string usage) {
  return Flag{.name = std::move(name),
              .shorthand = shorthand,
              .type = Flag::Type::Bool,
              .target = var,
              .default_text = "false",
              .usage = std::move(usage)};
}

}  // namespace

// The variable holds its default from definition on, before any parse. That copy has to come
// before default_value is moved into the flag.
void StringFlag(Command& cmd, std::string* var, std::string name, char shorthand, std::string default_value,
                std::string usage) {
  *var = default_value;
  Define(cmd, Flag{.name = std::move(name),
                   .shorthand = shorthand,
                   .type = Flag::Type::String,
                   .target = var,
                   .default_text = std::move(default_value),
                   .usage = std::move(usage)});
}

void IntFlag(Command& cmd, int64_t* var, std::string name, char shorthand, int64_t default_value, std::string usage) {
  *var = default_value;
  Define(cmd, Flag{.name = std::move(name),
                   .shorthand = shorthand,
                   .type = Flag::Type::Int,
                   .target = var,
                   .default_text = std::to_string(default_value),
                   .usage = std::move(usage)});
}

void BoolFlag(Command& cmd, bool* var, std::string name, char shorthand, bool default_value, std::string usage) {
  *var = default_value;
  Define(cmd, Flag{.name = std::move(name),
                   .shorthand = shorthand,
                   .type = Flag::Type::Bool,
                   .target = var,
                   .default_text = default_value ? "true" : "false",
                   .usage = std::move(usage)});
}

// The flag must already be defined. The mark is checked after parsing against the changed names,
// so a default does not satisfy it, while an explicit empty value such as "--kind=" does.
base::Result<> MarkFlagRequired(Command& cmd, const std::string& name) {
  Flag* f = FindOwnFlag(cmd, name);
  if (!f) return base::Fail("no such flag -" + name);
  f->required = true;
  return {};
}

base::Result<> MarkFlagFilename(Command& cmd, const std::string& name) {
  Flag* f = FindOwnFlag(cmd, name);
  if (!f) return base::Fail("no such flag -" + name);
  f->completes_files = true;
  return {};
}

const Flag* FindFlag(std::span<const Flag> flags, std::string_view name) {
  for (const auto& f : flags)
    if (f.name == name) return &f;
  return nullptr;
}

const Flag* FindShorthand(std::span<const Flag> flags, char c) {
  // A shorthand of 0 means the flag has none; the first test keeps a NUL character from matching
  // such a flag.
  for (const auto& f : flags)
    if (f.shorthand && f.shorthand == c) return &f;
  return nullptr;
}

// Works on a copy, so cmd.flags never gains the added flags and the next command line is resolved
// from the same definition. The added flags point into switches, which must outlive the returned
// vector. A command that defines its own "help" or "version" keeps it, and the matching switch is
// then not written.
std::vector<Flag> RunFlags(const Command& cmd, Switches& switches) {
  std::vector<Flag> flags = cmd.flags;
  if (!FindFlag(flags, "help")) {
    // If the command already uses 'h', the added flag has only its long name.
    char shorthand = FindShorthand(flags, 'h') ? 0 : 'h';
    flags.push_back(BoolFlagOf(&switches.help, "help", shorthand, "help for " + cmd.Name()));
  }
  if (!cmd.Version.empty() && !FindFlag(flags, "version")) {
    char shorthand = FindShorthand(flags, 'v') ? 0 : 'v';
    flags.push_back(BoolFlagOf(&switches.version, "version", shorthand, "version for " + cmd.Name()));
  }
  return flags;
}

// The sign is taken off first, then the prefix picks the base: "-0x1F" gives -31, "010" gives 8
// and "1_000" gives 1000.
base::Result<int64_t> ParseInt64(const std::string& text) {
  if (text.empty()) return std::unexpected(SyntaxError(text));
  std::string_view s = text;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::unexpected(SyntaxError(text));
  unsigned base = 10;
  if (s[0] == '0') {
    // At least one character must follow the prefix. A bare "0x" goes to the octal branch with its
    // x still among the digits.
    if (s.size() >= 3 && Lower(s[1]) == 'x') base = 16, s.remove_prefix(2);
    else if (s.size() >= 3 && Lower(s[1]) == 'o') base = 8, s.remove_prefix(2);
    else if (s.size() >= 3 && Lower(s[1]) == 'b') base = 2, s.remove_prefix(2);
    else base = 8;  // the leading 0 stays: it reads as an octal digit
  }
  std::string digits;  // without the underscores that may separate them
  bool underscores = false;
  for (char c : s) {
    if (c == '_') underscores = true;
    else digits += c;
  }
  auto magnitude = base::ParseMagnitude(digits, base);
  if (!magnitude && magnitude.error() == base::NumberError::Syntax) return std::unexpected(SyntaxError(text));
  // The digits were parsed without their underscores, so "1__2" got this far as 12; the original
  // text shows the misplaced one. A magnitude that is too large skips this check and is reported
  // as out of range.
  if (magnitude && underscores && !UnderscoresOk(text)) return std::unexpected(SyntaxError(text));
  std::optional<int64_t> value;
  if (magnitude) value = base::SignedValue(negative, *magnitude);
  if (!value) return std::unexpected(RangeError(text));
  return *value;
}

base::Result<bool> ParseBool(const std::string& text) {
  static const char* const kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* t : kTrue)
    if (text == t) return true;
  for (const char* f : kFalse)
    if (text == f) return false;
  return std::unexpected(SyntaxError(text));
}

namespace {

// One word that starts with "--" (and is longer than that).
base::Result<> ParseLong(std::span<const Flag> flags, const std::string& word, const Args& args, size_t& next,
                         Parsed& parsed) {
  std::string name = word.substr(2);
  // The caller handles a bare "--", so this turns away words such as "---x" and "--=x".
  if (name.empty() || name[0] == '-' || name[0] == '=') return base::Fail("bad flag syntax: " + word);
  std::optional<std::string> value;
  // Only the first '=' splits: "--kind=a=b" gives "a=b". "--kind=" gives an empty value, which the
  // optional keeps distinct from no value at all.
  if (auto eq = name.find('='); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
  }
  const Flag* f = FindFlag(flags, name);
  if (!f) return base::Fail("unknown flag: --" + name);
  if (!value) {
    // A bool never takes the following word, so in "--flag false" the "false" stays positional;
    // "--flag=false" is the way to turn it off.
    if (f->type == Flag::Type::Bool) {
      value = "true";
    } else if (next < args.size()) {
      // The word is taken whatever it looks like, even "--". Advancing next moves the index of
      // ParseFlags, which then skips it.
      value = args[next++];
    } else {
      return base::Fail("flag needs an argument: " + word);
    }
  }
  if (auto set = SetValue(*f, *value); !set) return set;
  parsed.changed.insert(f->name);
  return {};
}

// One word "-abc": a run of short names.
base::Result<> ParseShort(std::span<const Flag> flags, const std::string& word, const Args& args, size_t& next,
                          Parsed& parsed) {
  std::string_view run = std::string_view(word).substr(1);
  // With bools a and b and a string k, "-abkx" sets a and b to true, then gives k the rest, "x".
  while (!run.empty()) {
    char c = run[0];
    const Flag* f = FindShorthand(flags, c);
    if (!f) {
      return base::Fail("unknown shorthand flag: " + base::QuoteRune(static_cast<unsigned char>(c)) + " in -" +
                        std::string(run));
    }
    std::string value;
    std::string_view rest = run.substr(1);
    // Tested before the bool case so that "-a=false" can switch a bool off.
    if (run.size() > 2 && run[1] == '=') {
      value = std::string(run.substr(2));
      rest = {};
    } else if (f->type == Flag::Type::Bool) {
      value = "true";
    } else if (run.size() > 1) {
      value = std::string(run.substr(1));
      rest = {};
    } else if (next < args.size()) {
      value = args[next++];
    } else {
      return base::Fail("flag needs an argument: " + base::QuoteRune(static_cast<unsigned char>(c)) + " in -" +
                        std::string(run));
    }
    if (auto set = SetValue(*f, value); !set) return set;
    // Recorded under the long name, so "-k y" satisfies a required "kind".
    parsed.changed.insert(f->name);
    run = rest;
  }
  return {};
}

}  // namespace

base::Result<Parsed> ParseFlags(std::span<const Flag> flags, const Args& args) {
  // Without this reset, a value parsed in one run would show up in the next run of the same tree.
  for (const Flag& f : flags) SetDefault(f);
  Parsed parsed;
  Args& positional = parsed.positional;
  size_t i = 0;
  while (i < args.size()) {
    // From here i points at the word after this one, which is the word a flag may take as its
    // value.
    const std::string& word = args[i++];
    // An empty word and a lone "-" are positional. Positional words may stand between flags: "a
    // --kind x b" leaves "a" and "b".
    if (word.size() < 2 || word[0] != '-') {
      positional.push_back(word);
      continue;
    }
    base::Result<> word_parsed;
    if (word[1] == '-') {
      if (word.size() == 2) {
        // The "--" itself is dropped and everything after it is kept as it stands, flag-like or
        // not.
        positional.insert(positional.end(), args.begin() + static_cast<ptrdiff_t>(i), args.end());
        break;
      }
      word_parsed = ParseLong(flags, word, args, i, parsed);
    } else {
      word_parsed = ParseShort(flags, word, args, i, parsed);
    }
    // The first bad word ends the parse. Flags before it have already been written to their
    // variables, and the next parse resets them.
    if (!word_parsed) return std::unexpected(word_parsed.error());
  }
  return parsed;
}

}  // namespace cli
