/*
 * Drives LineReader over in-memory input and compares whole runs of lines. Lines calls ReadLine
 * until it gives an empty string or an error, and turns the error into a last entry, so one table
 * can hold both outcomes.
 */
#include "base/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

// Every line of `input`, read until the end or the first error (as "!"
// and its message).
std::vector<std::string> Lines(std::string input, size_t max_line) {
  // Declared before the reader, which keeps a reference to it.
  Source in = StringSource(std::move(input));
  LineReader reader(in, max_line, "too long");
  std::vector<std::string> lines;
  for (;;) {
    auto line = reader.ReadLine();
    if (!line) {
      lines.push_back("!" + line.error().message);
      return lines;
    }
    // Empty means the end of input: a blank line would still hold its line feed.
    if (line->empty()) return lines;
    lines.push_back(*line);
  }
}

TEST(LineReader, SplitsWhatArrivesAtOnceAndBoundsEachLine) {
  // Takes at least two fills, so the line has to be joined across them.
  const std::string longer(5000, 'x');  // past one buffer of 4096
  const struct {
    const char* name;
    std::string input;
    size_t max;
    std::vector<std::string> lines;
  } cases[] = {
      {"two lines at once", "key\nsecret\n", 100, {"key\n", "secret\n"}},
      {"the last without a line feed", "key\r\nsecret", 100, {"key\r\n", "secret"}},
      {"a line over the buffer", longer + "\nend\n", 5000, {longer + "\n", "end\n"}},
      {"the line end is not counted", "abcd\r\n", 4, {"abcd\r\n"}},
      {"one byte more fails", "abcde\n", 4, {"!too long"}},
      {"a CR still to be followed by its LF", "abcd\r", 4, {"abcd\r"}},
      {"endless input stops at the bound", std::string(1 << 20, 'y'), 65536, {"!too long"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Lines(c.input, c.max), c.lines);
  }
}

}  // namespace
}  // namespace base
