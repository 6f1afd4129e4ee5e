// The golden scripts, tests/golden/<topic>.golden, read as tests/e2e/golden.py
// reads them (tests/golden/README.md describes the format): each case's
// command line, its inputs as written, and the output it expects.
//
//   auto file = testsupport::golden::ReadFile("tests/golden/docs.golden");
//   for (const auto& c : file->cases) ... c.args, c.Input("answer"), c.expected["stdout"], c.status ...
//
// A file that breaks the format is an error naming the file, the line and
// the case, as golden.py words it.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace testsupport::golden {

// The case's scratch directory, as written in command lines, environments
// and expectations.
inline constexpr std::string_view kWork = "$WORK";

// One section of a case: `--- KIND [NAME] [(FLAGS)]` and its lines.
struct Section {
  std::string kind;
  std::string arg;              // the NAME of a file section; "" for the others
  std::set<std::string> flags;  // "escaped", "no newline at end"
  std::vector<std::string> lines;

  // The bytes the section holds.
  base::Result<std::string> Data() const;
  // The lines as items, one each (in an escaped section, a \n inside an
  // item is part of it).
  base::Result<std::vector<std::string>> Items() const;
};

struct Case {
  std::string file;  // the file's name, such as "api_call.golden"
  int line = 0;      // the line of its "=== "
  std::string name;
  std::vector<std::string> args;                // the words after cvl-cli
  std::vector<Section> inputs;                  // stdin, env, file and answer, in their order
  std::map<std::string, std::string> expected;  // request, stdout, stderr: their bytes; absent when empty
  int status = 0;

  // "api_call.golden:12 (name)"
  std::string Where() const;
  // The one input section of `kind`, if there is one.
  const Section* Input(std::string_view kind) const;
};

struct File {
  std::string topic;  // the name without ".golden"
  std::vector<Case> cases;
};

// The cases of the text of a file named `name`.
base::Result<File> Parse(std::string_view text, const std::string& name);
// The cases of the file at `path`.
base::Result<File> ReadFile(const std::string& path);

// The words of a command line written as in a POSIX shell: blanks between
// words, '...' taken as it is, "..." and a backslash outside quotes
// escaping the next character, and $'...' with \n, \t, \r, \\, \', \",
// \xNN and \uXXXX (each a character, in UTF-8). Nothing is expanded.
base::Result<std::vector<std::string>> SplitCommand(std::string_view line);

// The bytes an escaped section's text stands for: \\, \t, \r, \n, \xNN (a
// byte), \uXXXX and \UXXXXXXXX (a character, in UTF-8).
base::Result<std::string> Unescape(std::string_view text);

}  // namespace testsupport::golden
