// Writes the manual page cvl-cli(1) in roff from the command tree itself, so
// that it says what the help says: every command with its use lines, its
// help text, its subcommands and its flags.
//
//   cvl-genman <output file>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "cli/cli.h"
#include "cmd/root.h"

namespace {

// Text as roff prints it literally: backslashes and hyphens escaped, tabs as
// spaces, and a leading control character defused. Chinese text has no
// spaces to break lines at, so with `breaks` a line may break after any
// character of three or four UTF-8 bytes.
std::string Escape(std::string_view s, bool breaks = true) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const auto lead = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c == '\t') {
      out += "    ";
    } else if (breaks && lead >= 0xE0) {
      size_t n = std::min<size_t>(lead >= 0xF0 ? 4 : 3, s.size() - i);
      out += s.substr(i, n);
      out += "\\:";
      i += n - 1;
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  while (!lines.empty() && lines.back().find_first_not_of(" \t") == std::string::npos) lines.pop_back();
  return lines;
}

// Help text keeps its lines: each ends in a break, blank ones leave space.
std::string Paragraphs(std::string_view text) {
  std::string out;
  for (const std::string& line : Lines(text)) {
    if (line.find_first_not_of(" \t") == std::string::npos) out += ".sp\n";
    else out += Escape(line) + "\n.br\n";
  }
  return out;
}

// The use lines of a command as its help shows them under "Usage:".
std::vector<std::string> UseLines(const cli::Command& cmd) {
  std::vector<std::string> uses;
  for (const std::string& line : Lines(cli::UsageText(cmd))) {
    if (line == "Usage:") continue;
    if (line.empty()) break;
    uses.push_back(line.substr(line.find_first_not_of(' ')));
  }
  return uses;
}

// The rows of the help's flag table: the left column (names and value type)
// and the usage, whose continuation lines are joined by breaks.
struct FlagRow {
  std::string left;
  std::vector<std::string> usage;
};

std::vector<FlagRow> FlagRows(const cli::Command& cmd) {
  std::vector<std::string> lines = Lines(cli::FlagTable(cmd));
  // The usage column starts three spaces after the widest left column.
  size_t column = 0;
  for (const std::string& line : lines) {
    size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos || line[indent] != '-' || indent > 6) continue;
    column = std::max(column, std::min(line.find("   ", indent), line.size()) + 3);
  }
  std::vector<FlagRow> rows;
  for (const std::string& line : lines) {
    std::string left = line.substr(0, std::min(column, line.size()));
    std::string usage = line.size() > column ? line.substr(column) : "";
    if (left.find_first_not_of(' ') != std::string::npos) {
      left.erase(0, left.find_first_not_of(' '));
      left.erase(left.find_last_not_of(' ') + 1);
      rows.push_back({left, {usage}});
    } else if (!rows.empty()) {
      rows.back().usage.push_back(usage);
    }
  }
  return rows;
}

std::string FlagItems(const cli::Command& cmd) {
  std::string out;
  for (const FlagRow& row : FlagRows(cmd)) {
    // Names in bold, the value's type in italics.
    std::string tag;
    size_t type = row.left.rfind(' ');
    bool typed = type != std::string::npos && row.left[type + 1] != '-';
    std::string names = typed ? row.left.substr(0, type) : row.left;
    for (size_t pos = 0; pos < names.size();) {
      size_t comma = names.find(", ", pos);
      std::string name = names.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
      tag += (pos ? ", " : "") + std::string("\\fB") + Escape(name) + "\\fR";
      pos = comma == std::string::npos ? names.size() : comma + 2;
    }
    if (typed) tag += " \\fI" + Escape(row.left.substr(type + 1)) + "\\fR";
    out += ".TP\n" + tag + "\n";
    for (size_t i = 0; i < row.usage.size(); ++i) out += (i ? ".br\n" : "") + Escape(row.usage[i]) + "\n";
  }
  return out;
}

// The children a help page lists, in its order.
std::vector<cli::Command*> Listed(const cli::Command& cmd) {
  std::vector<cli::Command*> listed;
  for (cli::Command* c : cmd.children)
    if (cli::IsAvailable(*c) || (c->Name() == "help" && !cmd.parent)) listed.push_back(c);
  std::sort(listed.begin(), listed.end(),
            [](const cli::Command* a, const cli::Command* b) { return a->Name() < b->Name(); });
  return listed;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string HelpTextOf(const cli::Command& cmd) { return cmd.Long.empty() ? cmd.Short : cmd.Long; }

std::string SubcommandItems(const cli::Command& cmd) {
  std::string out;
  for (const cli::Command* c : Listed(cmd))
    out += ".TP\n\\fB" + Escape(c->CommandPath()) + "\\fR\n" + Escape(c->Short) + "\n";
  return out;
}

std::string CommandSection(cli::Command& cmd) {
  cli::InitDefaultFlags(cmd);
  std::string out = ".SS \"" + Escape(cmd.CommandPath()) + "\"\n";
  for (const std::string& use : UseLines(cmd)) out += "\\fB" + Escape(use) + "\\fR\n.br\n";
  out += ".PP\n" + Paragraphs(HelpTextOf(cmd));
  if (!Listed(cmd).empty()) out += ".PP\nCommands:\n.RS\n" + SubcommandItems(cmd) + ".RE\n";
  std::string flags = FlagItems(cmd);
  if (!flags.empty()) out += ".PP\nFlags:\n.RS\n" + flags + ".RE\n";
  for (cli::Command* c : Listed(cmd)) out += CommandSection(*c);
  return out;
}

std::string ManPage(cli::Command& root) {
  cli::InitDefaultFlags(root);
  const std::string name = Escape(root.Name());
  std::string out;
  out += ".\\\" Generated from the command tree by cvl-genman; do not edit.\n";
  out += ".TH \"" + Escape(Upper(root.Name())) + "\" 1 \"\" \"" + name + " " + Escape(root.Version) +
         "\" \"User Commands\"\n";
  out += ".nh\n.ad l\n";
  out += ".SH NAME\n" + name + " \\- " + Escape(root.Short, false) + "\n";
  out += ".SH SYNOPSIS\n";
  for (const std::string& use : UseLines(root)) out += "\\fB" + Escape(use) + "\\fR\n.br\n";
  out += ".SH DESCRIPTION\n" + Paragraphs(HelpTextOf(root));
  std::string flags = FlagItems(root);
  if (!flags.empty()) out += ".SH OPTIONS\n" + flags;
  out += ".SH COMMANDS\n" + SubcommandItems(root);
  for (cli::Command* c : Listed(root)) out += CommandSection(*c);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: cvl-genman <output file>\n";
    return 2;
  }
  std::string sink_text;
  base::Sink sink = base::StringSink(sink_text);
  base::Source source = base::StringSource("");
  cli::Context ctx{.out = sink, .err = sink, .in = source, .getenv = {}, .now = {}};

  std::string page;
  cli::WithFrameworkCommands(cmd::Tree(ctx), [&](cli::Command& root) { page = ManPage(root); });

  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << page;
  file.close();
  if (!file) {
    std::cerr << "cvl-genman: cannot write " << argv[1] << "\n";
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
