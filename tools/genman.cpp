// Writes the manual page cvl-cli(1) in roff from the command tree itself, so
// that it says what the help says: the root's guide as its description, then
// every command with its use lines, its help text, its subcommands and its
// flags; and after them the reference sections a manual page has
// (environment, files, exit status, examples, credentials on machines
// without a desktop, see also). The examples and the section on machines
// without a desktop are the README's own sections, turned into roff here, so
// that the two say the same.
//
//   cvl-genman <output file> <date, YYYY-MM-DD> <README.md>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "cmd/root.h"
#include "http/transport.h"
#include "secret/secret.h"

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

std::string TrimLeft(const std::string& s) {
  size_t start = s.find_first_not_of(" \t");
  return start == std::string::npos ? "" : s.substr(start);
}

std::string TrimRight(const std::string& s) { return s.substr(0, s.find_last_not_of(" \t") + 1); }

// Escaped text whose "**" pairs become bold. Lines may also break after a
// slash, inside the long addresses.
std::string Inline(std::string_view s) {
  std::string out;
  for (char c : Escape(s)) out += c == '/' ? std::string("/\\:") : std::string(1, c);
  bool bold = false;
  for (size_t pos = 0; (pos = out.find("**", pos)) != std::string::npos;) {
    out.replace(pos, 2, bold ? "\\fR" : "\\fB");
    bold = !bold;
  }
  if (bold) out += "\\fR";
  return out;
}

// The root's guide is written in a little Markdown: "#" headings, numbered
// items whose further lines are indented, "**bold**", and blank lines
// between blocks. Headings become subsections, items indented paragraphs
// that keep their lines, other lines paragraphs that keep theirs.
std::string Guide(std::string_view text) {
  std::string out;
  enum class Block { None, Text, Item } block = Block::None;
  for (const std::string& raw : Lines(text)) {
    const std::string line = TrimRight(raw);
    if (line.empty()) {
      block = Block::None;
      continue;
    }
    size_t hashes = line.find_first_not_of('#');
    if (hashes > 0 && hashes != std::string::npos && line[hashes] == ' ') {
      out += ".SS \"" + Escape(TrimLeft(line.substr(hashes))) + "\"\n";
      block = Block::None;
      continue;
    }
    size_t digits = line.find_first_not_of("0123456789");
    if (digits > 0 && digits != std::string::npos && line[digits] == '.') {
      out += ".IP \"" + line.substr(0, digits + 1) + "\" 4\n" + Inline(TrimLeft(line.substr(digits + 1))) + "\n";
      block = Block::Item;
      continue;
    }
    if (block == Block::Item && line[0] == ' ') {
      out += ".br\n" + Inline(TrimLeft(line)) + "\n";
      continue;
    }
    out += (block == Block::Text ? ".br\n" : ".PP\n") + Inline(TrimLeft(line)) + "\n";
    block = Block::Text;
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
  std::string out = ".SS \"" + Escape(cmd.CommandPath()) + "\"\n";
  for (const std::string& use : UseLines(cmd)) out += "\\fB" + Escape(use) + "\\fR\n.br\n";
  out += ".PP\n" + Paragraphs(HelpTextOf(cmd));
  if (!Listed(cmd).empty()) out += ".PP\nCommands:\n.RS\n" + SubcommandItems(cmd) + ".RE\n";
  std::string flags = FlagItems(cmd);
  if (!flags.empty()) out += ".PP\nFlags:\n.RS\n" + flags + ".RE\n";
  for (cli::Command* c : Listed(cmd)) out += CommandSection(*c);
  return out;
}

// The reference sections after the commands (the README's sections go
// between them and SEE ALSO).
constexpr const char* kReference = R"ROFF(.SH ENVIRONMENT
.TP
.B CVL_APP_KEY
.TQ
.B CVL_APP_SECRET
The app key and the app secret. A variable set to the empty text counts as
unset. Each one set takes precedence over the configuration file; when
either value is still missing after both, the two are read from the secret
store.
.TP
.B HOME
The home directory, which holds the configuration file. The gateway
commands fail with "$HOME is not defined" when it is unset or empty.
.TP
.B HTTPS_PROXY\fR, \fBhttps_proxy
The proxy of the HTTPS requests, as a URL.
.TP
.B NO_PROXY\fR, \fBno_proxy
Hosts reached without the proxy: a comma\-separated list of host names,
domains and addresses, or "*" for all.
.TP
.B SSL_CERT_FILE\fR, \fBSSL_CERT_DIR
A file or a directory of trusted root certificates, checked in place of the
system's.
.TP
.B DBUS_SESSION_BUS_ADDRESS
The D\-Bus session bus that carries the secret store. When it is unset, the
bus is \fI/run/user/<uid>/bus\fR, else the address written in
\fI/run/user/<uid>/dbus\-session\fR, else one started by
\fBdbus\-launch\fR(1).
.SH FILES
.TP
.I ~/.cvl\-cli/config.yaml
The app key, as the line "app_key: <key>", written by \fBcvl\-cli configure\fR.
An "app_secret" key is read too, but never written. The first of
config.json, config.toml, config.yaml, config.yml, config.properties,
config.props, config.prop, config.hcl, config.tfvars, config.dotenv,
config.env, config.ini and config found in \fI~/.cvl\-cli\fR is read,
always as YAML.
.TP
Secret Service items \fBservice\fR=cvl\-cli \fBusername\fR=app_key and \fBservice\fR=cvl\-cli \fBusername\fR=app_secret
The app key and the app secret, written by \fBcvl\-cli configure\fR in the
login collection of the secret store (or its default collection when there
is no login collection); see \fBsecret\-tool\fR(1).
.SH "EXIT STATUS"
.TP
.B 0
The command did its work; also help, the version and a group command
without a subcommand.
.TP
.B 1
An error. Its message, "Error: " and the text, is printed on standard error,
followed by the command's usage.

)ROFF";

constexpr const char* kSeeAlso = R"ROFF(.SH "SEE ALSO"
\fBsecret\-tool\fR(1), \fBgnome\-keyring\-daemon\fR(1), \fBdbus\-run\-session\fR(1)
)ROFF";

// A code span or a line of a code block: literal, with the quotes roff
// would otherwise print as typographic ones written as the ASCII ones.
std::string Literal(std::string_view s) {
  std::string out;
  for (char c : Escape(s, false)) {
    if (c == '\'') out += "\\(aq";
    else if (c == '`') out += "\\(ga";
    else out += c;
  }
  return out;
}

// A paragraph of README prose: `code` and ``code`` spans in bold (also
// across a line end), [links](...) as their text, the rest escaped; no
// line starts with a control character.
std::string ProseParagraph(std::string_view line) {
  std::string out;
  while (!line.empty()) {
    size_t tick = line.find('`'), bracket = line.find('[');
    size_t next = std::min(tick, bracket);
    if (next == std::string_view::npos) break;
    if (next > 0) out += Escape(line.substr(0, next));
    line.remove_prefix(next);
    if (line[0] == '`') {
      size_t ticks = line.find_first_not_of('`');
      std::string_view fence = line.substr(0, ticks);
      size_t close = line.find(fence, ticks);
      if (close == std::string_view::npos) {
        out += Escape(line);
        return out;
      }
      std::string_view code = line.substr(ticks, close - ticks);
      if (fence.size() > 1)
        code = code.substr(code.starts_with(' '), code.size() - code.starts_with(' ') - code.ends_with(' '));
      out += "\\fB" + Literal(code) + "\\fR";
      line.remove_prefix(close + fence.size());
    } else {
      size_t end = line.find("](");
      size_t paren = end == std::string_view::npos ? end : line.find(')', end);
      if (paren == std::string_view::npos) {
        out += Escape(line.substr(0, 1));
        line.remove_prefix(1);
        continue;
      }
      out += Escape(line.substr(1, end - 1));
      line.remove_prefix(paren + 1);
    }
  }
  out += Escape(line);
  std::string defused;
  for (const std::string& part : Lines(out)) {
    defused += part.starts_with('.') || part.starts_with('\'') ? "\\&" + part : part;
    defused += '\n';
  }
  return defused;
}

// A README section in roff: its paragraphs, and its code blocks as
// displays (shell commands in bold, without the README's trailing
// comments). A paragraph after "<!-- not in the manual page -->" is left out.
std::string SectionOfReadme(std::string_view markdown) {
  std::string out;
  std::vector<std::string> paragraph;
  bool skip_next = false;
  auto flush = [&] {
    if (!paragraph.empty() && !skip_next) {
      std::string text;
      for (const std::string& line : paragraph) text += (text.empty() ? "" : "\n") + line;
      out += ".PP\n" + ProseParagraph(text);
    }
    if (!paragraph.empty()) skip_next = false;
    paragraph.clear();
  };
  const std::vector<std::string> lines = Lines(markdown);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string line = TrimRight(lines[i]);
    if (line.starts_with("```")) {
      flush();
      const bool shell = line == "```sh";
      out += ".PP\n.RS 4\n.nf\n";
      for (++i; i < lines.size() && !lines[i].starts_with("```"); ++i) {
        std::string code = lines[i];
        if (shell) {
          if (size_t comment = code.find("  #"); comment != std::string::npos)
            code = TrimRight(code.substr(0, comment));
          out += "\\fB" + Literal(code) + "\\fR\n";
        } else {
          out += Literal(code) + "\n";
        }
      }
      out += ".fi\n.RE\n";
    } else if (line == "<!-- not in the manual page -->") {
      flush();
      skip_next = true;
    } else if (line.empty()) {
      flush();
    } else {
      paragraph.push_back(line);
    }
  }
  flush();
  return out;
}

// The README's "## " sections by their headings.
std::map<std::string, std::string> ReadmeSections(const std::string& text) {
  std::map<std::string, std::string> sections;
  std::string heading, body;
  bool fenced = false;
  for (const std::string& line : Lines(text)) {
    if (line.starts_with("```")) fenced = !fenced;
    if (!fenced && line.starts_with("## ")) {
      if (!heading.empty()) sections[heading] = body;
      heading = line.substr(3);
      body.clear();
    } else {
      body += line + "\n";
    }
  }
  if (!heading.empty()) sections[heading] = body;
  return sections;
}

std::string ManPage(cli::Command& root, const std::string& date, const std::map<std::string, std::string>& readme) {
  const std::string name = Escape(root.Name());
  std::string out;
  out += ".\\\" Generated from the command tree by cvl-genman; do not edit.\n";
  out += ".TH \"" + Escape(Upper(root.Name())) + "\" 1 \"" + date + "\" \"" + name + " " + Escape(root.Version) +
         "\" \"User Commands\"\n";
  out += ".nh\n.ad l\n";
  out += ".SH NAME\n" + name + " \\- " + Escape(root.Short, false) + "\n";
  out += ".SH SYNOPSIS\n";
  for (const std::string& use : UseLines(root)) out += "\\fB" + Escape(use) + "\\fR\n.br\n";
  out += ".SH DESCRIPTION\n" + Guide(HelpTextOf(root));
  std::string flags = FlagItems(root);
  if (!flags.empty()) out += ".SH OPTIONS\n" + flags;
  out += ".SH COMMANDS\n" + SubcommandItems(root);
  for (cli::Command* c : Listed(root)) out += CommandSection(*c);
  out += kReference;
  out += ".SH EXAMPLES\n" + SectionOfReadme(readme.at("Usage"));
  out += ".SH \"CREDENTIALS ON HEADLESS MACHINES\"\n" + SectionOfReadme(readme.at("Credentials on headless machines"));
  out += kSeeAlso;
  return out;
}

// The manual page is written without a network: nothing here sends a request.
class NoNetwork final : public http::Transport {
 public:
  base::Result<> Ready() override { return base::Fail("no network while writing the manual page"); }
  std::optional<std::string> Run(const http::Options&, const http::HopRequest&, http::HopEvents&) override {
    return "no network while writing the manual page";
  }
};

bool IsDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || !IsDate(argv[2])) {
    std::cerr << "usage: cvl-genman <output file> <date, YYYY-MM-DD> <README.md>\n";
    return 2;
  }
  std::ifstream readme_file(argv[3], std::ios::binary);
  std::stringstream readme_text;
  readme_text << readme_file.rdbuf();
  const auto readme = ReadmeSections(readme_text.str());
  for (const char* needed : {"Usage", "Credentials on headless machines"}) {
    if (!readme.contains(needed)) {
      std::cerr << "cvl-genman: " << argv[3] << " has no section \"## " << needed << "\"\n";
      return 1;
    }
  }
  // The tree as the program builds it. Nothing here runs a command, so the
  // dependencies only have to be there: the secret store never connects.
  std::unique_ptr<secret::Store> secrets = secret::SystemStore(secret::Options{});
  NoNetwork transport;
  const cmd::Deps deps{.settings = cmd::Settings{}, .secrets = *secrets, .transport = transport, .now = {}};
  std::string page;
  cli::WithFrameworkCommands(*cmd::NewRootCmd(deps),
                             [&](cli::Command& root) { page = ManPage(root, argv[2], readme); });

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
