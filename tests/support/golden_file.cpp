/*
 * Turns the text of a golden script into cases, stopping at the first error. Parse gives the text
 * to a Reader, which splits it into lines and walks them by index; ReadCase takes one case from
 * its name to its status marker and returns the index where the walk goes on, and Check then tests
 * the case's inputs as a group. Expected outputs are stored decoded, while inputs stay as written
 * until Data or Items is called. SplitCommand and Unescape are separate scanners, and their
 * escapes differ.
 */
#include "support/golden_file.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/ascii.h"
#include "base/file.h"
#include "base/utf8.h"

namespace testsupport::golden {

namespace {

constexpr std::string_view kFlags[] = {"escaped", "no newline at end"};
constexpr std::string_view kInputs[] = {"stdin", "env", "file", "answer"};
constexpr std::string_view kOutputs[] = {"request", "stdout", "stderr"};

template <size_t N>
bool OneOf(std::string_view s, const std::string_view (&set)[N]) {
  return std::find(std::begin(set), std::end(set), s) != std::end(set);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Strip(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// An empty string doesn't count as digits, so callers need no check of their own for it.
bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value of `digits` hexadecimal digits at `at`, or none when they are
// not all there.
std::optional<uint32_t> Hex(std::string_view s, size_t at, size_t digits) {
  if (at + digits > s.size()) return std::nullopt;
  uint32_t value = 0;
  for (size_t i = at; i < at + digits; ++i) {
    const int d = base::HexValue(s[i]);
    if (d < 0) return std::nullopt;
    // Callers ask for at most 8 digits, so the value fits in 32 bits.
    value = value * 16 + static_cast<uint32_t>(d);
  }
  return value;
}

// A character as the runner hands it to the program: UTF-8, and the lone
// surrogates U+DC80..U+DCFF as the bytes 0x80..0xFF they stand for.
base::Result<> AppendChar(std::string& out, uint32_t code) {
  // Must come before the surrogate check below, whose range includes these codes. 0xDC80 becomes
  // the byte 0x80.
  if (code >= 0xDC80 && code <= 0xDCFF) {
    out += static_cast<char>(code - 0xDC00);
    return {};
  }
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return base::Fail("no character");
  base::AppendUtf8(out, static_cast<char32_t>(code));
  return {};
}

// A marker line, `--- KIND [ARG] [(FLAGS)]`, taken apart as golden.py's
// pattern does: the argument is the shortest text after which the flags
// (small letters, blanks and commas in parentheses) end the line, or else
// the rest of the line; it never starts with "(" or a blank.
struct Marker {
  std::string kind, arg, flags;
  bool has_arg = false, has_flags = false;
};

std::optional<Marker> ParseMarker(std::string_view line) {
  if (!line.starts_with("--- ")) return std::nullopt;
  Marker m;
  size_t i = 4;
  while (i < line.size() && IsWordChar(line[i])) ++i;
  m.kind = std::string(line.substr(4, i - 4));
  if (m.kind.empty()) return std::nullopt;
  // The rest keeps its leading blank, which flags_end relies on when it looks for " (".
  const std::string_view rest = line.substr(i);
  if (rest.empty()) return m;
  if (rest[0] != ' ') return std::nullopt;
  auto flags_end = [&](size_t p) {  // whether " (FLAGS)" runs from p to the end
    // The four characters are the blank, both parentheses and at least one character between them,
    // so " ()" is not a flag list.
    if (!rest.substr(p).starts_with(" (") || !rest.ends_with(')') || rest.size() < p + 4) return false;
    const std::string_view inner = rest.substr(p + 2, rest.size() - p - 3);
    return std::all_of(inner.begin(), inner.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || c == ' ' || c == ','; });
  };
  if (flags_end(0)) {
    m.has_flags = true;
    m.flags = std::string(rest.substr(2, rest.size() - 3));
    return m;
  }
  if (rest.size() < 2 || rest[1] == '(' || rest[1] == ' ') return std::nullopt;
  m.has_arg = true;
  // Starting at 2 leaves the argument at least one character, and the first fit is the shortest
  // argument. In "--- file a (b) (escaped)" the try at " (b) (escaped)" fails on the inner
  // parenthesis, so the argument is "a (b)" and the flags are "escaped".
  for (size_t p = 2; p < rest.size(); ++p) {
    if (flags_end(p)) {
      m.arg = std::string(rest.substr(1, p - 1));
      m.has_flags = true;
      m.flags = std::string(rest.substr(p + 2, rest.size() - p - 3));
      return m;
    }
  }
  // Parentheses that don't fit the flag pattern belong to the argument: "--- file notes (A)" names
  // "notes (A)".
  m.arg = std::string(rest.substr(1));
  return m;
}

// A newline at the end of the text adds no empty line, but blank lines before it are kept: "a\n\n"
// gives "a" and "". Empty text gives no lines.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Reads one file's text, of which it keeps its own copy in lines. Indexes count from 0 inside, and
// messages and Case::line from 1.
class Reader {
 public:
  Reader(std::string_view text, const std::string& name) : lines_(Lines(text)), name_(name) {}

  base::Result<File> Read() {
    File file;
    file.topic = name_.ends_with(".golden") ? name_.substr(0, name_.size() - 7) : name_;
    size_t i = 0;
    while (i < lines_.size()) {
      const std::string& line = lines_[i];
      if (!line.starts_with("=== ")) {
        // The # has to be in the first column; an indented comment is an error.
        if (!Strip(line).empty() && !line.starts_with("#"))
          return Failure(i, "outside a case, only comments (#) and blank lines");
        ++i;
        continue;
      }
      Case c;
      c.file = name_;
      c.line = static_cast<int>(i) + 1;
      c.name = std::string(Strip(std::string_view(line).substr(4)));
      // c.line and c.name must be set by now, because the errors of ReadCase and Check are worded
      // with Where().
      auto next = ReadCase(c, i);
      if (!next) return std::unexpected(next.error());
      if (auto checked = Check(c); !checked) return std::unexpected(checked.error());
      if (std::any_of(file.cases.begin(), file.cases.end(), [&](const Case& o) { return o.name == c.name; }))
        return base::Fail(c.Where() + ": a second case of that name");
      file.cases.push_back(std::move(c));
      i = *next;
    }
    return file;
  }

 private:
  std::unexpected<base::Error> Failure(size_t index, const std::string& what) const {
    return base::Fail(name_ + ":" + std::to_string(index + 1) + ": " + what);
  }

  // Reads the case whose name is at `start`; returns the index of the line
  // after it.
  base::Result<size_t> ReadCase(Case& c, size_t start) {
    if (c.name.empty()) return Failure(start, "a case needs a name");
    // A name on the file's last line leaves the command empty, and the next check reports it.
    const std::string command = start + 1 < lines_.size() ? lines_[start + 1] : "";
    if (!command.starts_with("$ "))
      return base::Fail(c.Where() + ": the line after the name is the command line, `$ cvl-cli ...`");
    auto words = SplitCommand(std::string_view(command).substr(2));
    if (!words) return base::Fail(c.Where() + ": command line: " + words.error().message);
    if (words->empty() || (*words)[0] != "cvl-cli")
      return base::Fail(c.Where() + ": the command line starts with cvl-cli");
    c.args.assign(words->begin() + 1, words->end());
    std::map<std::string, Section> outputs;
    // The section that takes the body lines. It points into outputs or c.inputs, and as a push to
    // c.inputs may move its elements, it is set anew after each push.
    Section* current = nullptr;
    for (size_t i = start + 2;; ++i) {
      if (i >= lines_.size()) return base::Fail(c.Where() + ": the case never ends (its last line is `--- status N`)");
      const std::string& line = lines_[i];
      // Inside a case only "--- " is special: a line starting with "=== " is plain content here.
      // Content that itself starts with "--- " can be written in an escaped section as "\x2d-- ".
      if (!line.starts_with("--- ")) {
        if (current == nullptr) return Failure(i, "a line outside any section");
        current->lines.push_back(line);
        continue;
      }
      auto m = ParseMarker(line);
      if (!m) return Failure(i, "not a section marker: " + line);
      if (m->kind == "status") {
        if (!m->has_arg || !AllDigits(m->arg) || m->has_flags)
          return base::Fail(c.Where() + ": `--- status N`, N the exit status");
        // Waits for the end of the case because the answer section may come after the request.
        if (outputs.contains("request") && c.Input("answer") == nullptr)
          return base::Fail(c.Where() + ": a request is only sent to a gateway that has an answer section");
        c.status = std::stoi(m->arg);
        // Decoded only to find bad escapes now, with the case at hand; the result is dropped and
        // the section stays as written.
        for (const Section& s : c.inputs)
          if (auto d = s.Data(); !d) return base::Fail(c.Where() + ": " + d.error().message);
        for (auto& [kind, s] : outputs) {
          auto d = s.Data();
          if (!d) return base::Fail(c.Where() + ": " + d.error().message);
          // An empty output section is left out, so it means the same as no section at all.
          if (!d->empty()) c.expected[kind] = *d;
        }
        return i + 1;
      }
      Section s{.kind = m->kind, .arg = m->arg, .flags = {}, .lines = {}};
      if (m->has_flags) {
        size_t from = 0;
        const std::string_view flags = m->flags;
        // "escaped, no newline at end" gives two flags. A comma at the end leaves an empty flag,
        // which is refused as unknown.
        for (;;) {
          const size_t comma = std::min(flags.find(',', from), flags.size());
          const std::string flag(Strip(flags.substr(from, comma - from)));
          if (!OneOf(flag, kFlags)) return base::Fail(c.Where() + ": unknown flag '" + flag + "'");
          s.flags.insert(flag);
          if (comma == flags.size()) break;
          from = comma + 1;
        }
      }
      if (!OneOf(s.kind, kInputs) && !OneOf(s.kind, kOutputs))
        return base::Fail(c.Where() + ": unknown section '" + s.kind + "'");
      // One comparison covers both errors: a file section without a name, and a name on another
      // section.
      if (m->has_arg != (s.kind == "file"))
        return base::Fail(c.Where() + ": a file section, and no other, has a name (`--- file NAME`)");
      if (OneOf(s.kind, kOutputs)) {
        if (outputs.contains(s.kind)) return base::Fail(c.Where() + ": more than one " + s.kind + " section");
        // std::move is only a cast, so s.kind is still whole when it serves as the key. Map
        // entries stay in place, so the pointer survives later insertions.
        current = &(outputs[s.kind] = std::move(s));
      } else {
        c.inputs.push_back(std::move(s));
        current = &c.inputs.back();
      }
    }
  }

  // Input() returns the first section of a kind, so a second stdin, env or answer would go
  // unnoticed without this check. File sections may repeat under different names.
  static base::Result<> Check(const Case& c) {
    for (std::string_view kind : {"stdin", "env", "answer"}) {
      if (std::count_if(c.inputs.begin(), c.inputs.end(), [&](const Section& s) { return s.kind == kind; }) > 1)
        return base::Fail(c.Where() + ": more than one " + std::string(kind) + " section");
    }
    std::vector<std::string> names;
    for (const Section& s : c.inputs)
      if (s.kind == "file") names.push_back(s.arg);
    for (const std::string& name : names) {
      bool up = false;
      // Compares whole path components, so "a..b" passes and "a/../b" is refused.
      for (size_t from = 0;;) {
        const size_t slash = std::min(name.find('/', from), name.size());
        up = up || name.substr(from, slash - from) == "..";
        if (slash == name.size()) break;
        from = slash + 1;
      }
      if (name.empty() || name.starts_with('/') || up || std::count(names.begin(), names.end(), name) > 1)
        return base::Fail(c.Where() + ": file '" + name + "': a relative path inside $WORK, named once");
    }
    return {};
  }

  std::vector<std::string> lines_;
  std::string name_;
};

}  // namespace

std::string Case::Where() const { return file + ":" + std::to_string(line) + " (" + name + ")"; }

// The pointer leads into inputs, so it ends with the case or with a change to that vector.
const Section* Case::Input(std::string_view kind) const {
  auto it = std::find_if(inputs.begin(), inputs.end(), [&](const Section& s) { return s.kind == kind; });
  return it == inputs.end() ? nullptr : &*it;
}

base::Result<std::string> Section::Data() const {
  const bool no_newline = flags.contains("no newline at end");
  // Without this check pop_back below would run on an empty string, which is undefined.
  if (lines.empty() && no_newline) return base::Fail("an empty section has no end to leave a newline off");
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  // Taken off before unescaping, so the newline removed is the one added after the last line, not
  // one written as \n.
  if (no_newline) text.pop_back();
  if (!flags.contains("escaped")) return text;
  return Unescape(text);
}

// Lines are split before they are unescaped, so an escaped newline doesn't start a new item.
base::Result<std::vector<std::string>> Section::Items() const {
  if (!flags.contains("escaped")) return lines;
  std::vector<std::string> items;
  for (const std::string& line : lines) {
    auto item = Unescape(line);
    if (!item) return std::unexpected(item.error());
    items.push_back(*item);
  }
  return items;
}

base::Result<File> Parse(std::string_view text, const std::string& name) { return Reader(text, name).Read(); }

base::Result<File> ReadFile(const std::string& path) {
  auto text = base::ReadFile(path);
  if (!text) return std::unexpected(text.error());
  // Either kind of slash ends the directory part; a path without one is already the name.
  const size_t slash = path.find_last_of("/\\");
  return Parse(*text, slash == std::string::npos ? path : path.substr(slash + 1));
}

base::Result<std::string> Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    // Zero stands for a backslash at the very end, which fails below as a bad escape.
    const char e = i + 1 < text.size() ? text[i + 1] : '\0';
    if (e == '\\' || e == 't' || e == 'r' || e == 'n') {
      out += e == '\\' ? '\\' : e == 't' ? '\t' : e == 'r' ? '\r' : '\n';
      i += 2;
      continue;
    }
    // Any other letter gets 0 digits, which leaves hex empty and ends in the error.
    const size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    const std::string written(text.substr(i, 2 + digits));
    const std::optional<uint32_t> hex = digits ? Hex(text, i + 2, digits) : std::nullopt;
    if (!hex) return base::Fail("bad escape '" + written + "'");
    const uint32_t value = *hex;
    if (e == 'x') {
      out += static_cast<char>(value);
    } else if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return base::Fail("no character '" + written + "'");
    } else {
      base::AppendUtf8(out, static_cast<char32_t>(value));
    }
    i += 2 + digits;
  }
  return out;
}

base::Result<std::vector<std::string>> SplitCommand(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  // Tells an empty word from no word: a '' b is three words.
  bool started = false;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      if (started) words.push_back(word);
      word.clear();
      started = false;
      ++i;
      continue;
    }
    // Quoted and plain pieces that touch join into one word: a'b c'"d" gives "ab cd".
    started = true;
    if (c == '\'') {
      const size_t end = line.find('\'', i + 1);
      if (end == std::string_view::npos) return base::Fail("no closing quotation");
      word += line.substr(i + 1, end - i - 1);
      i = end + 1;
    } else if (c == '"') {
      ++i;
      while (i < line.size() && line[i] != '"') {
        // In double quotes a backslash escapes only these four and is otherwise kept, so "\n"
        // stays two characters. Stepping over it here makes the next line take an escaped quote as
        // text rather than as the end.
        if (line[i] == '\\' && i + 1 < line.size() &&
            std::string_view("\"\\$`").find(line[i + 1]) != std::string_view::npos)
          ++i;
        word += line[i++];
      }
      if (i >= line.size()) return base::Fail("no closing quotation");
      ++i;
    } else if (line.substr(i).starts_with("$'")) {
      i += 2;
      while (i < line.size() && line[i] != '\'') {
        if (line[i] != '\\') {
          word += line[i++];
          continue;
        }
        const char e = i + 1 < line.size() ? line[i + 1] : '\0';
        constexpr std::string_view kPlain = "ntr\\'\"";
        if (e != '\0' && kPlain.find(e) != std::string_view::npos) {
          word += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
          i += 2;
          continue;
        }
        const size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 0;
        const std::optional<uint32_t> value = digits ? Hex(line, i + 2, digits) : std::nullopt;
        if (!value) return base::Fail("bad escape '" + std::string(line.substr(i, 2)) + "' in $'...'");
        if (auto appended = AppendChar(word, *value); !appended)
          return base::Fail("no character '" + std::string(line.substr(i, 2 + digits)) + "' in $'...'");
        i += 2 + digits;
      }
      if (i >= line.size()) return base::Fail("no closing quotation");
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= line.size()) return base::Fail("a backslash at the end");
      word += line[i + 1];
      i += 2;
    } else {
      // A $ that doesn't open $'...' ends up here, so $WORK stays in the word as written.
      word += c;
      ++i;
    }
  }
  // The last word has no blank after it to push it.
  if (started) words.push_back(word);
  return words;
}

}  // namespace testsupport::golden
