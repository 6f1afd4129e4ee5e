#include <gtest/gtest.h>

#include "cli/cli.h"

namespace cli {
namespace {

// prog
//   put (leaf) --input/-i names a file, --output/-o does not
struct FileFlags : ::testing::Test {
  std::string out_text, err_text;
  base::Sink out = base::StringSink(out_text);
  base::Sink err = base::StringSink(err_text);
  base::Source in = base::StringSource("");
  Context ctx{.out = out, .err = err, .in = in, .getenv = {}};
  Command root{.Use = "prog", .Short = "the program"};
  Command put{.Use = "put", .Short = "put it", .Run = [](Context&, Command&, const Args&) { return base::Result<>{}; }};
  std::string input, output;

  void SetUp() override {
    AddCommand(root, put);
    StringFlag(put, &input, "input", 'i', "", "where from");
    StringFlag(put, &output, "output", 'o', "", "where to");
    ASSERT_TRUE(MarkFlagFilename(put, "input"));
  }
  // The last line of the callback's answer for the words after the program.
  std::string Directive(Args words) {
    out_text.clear();
    words.insert(words.begin(), "__complete");
    EXPECT_TRUE(Execute(root, ctx, words)) << err_text;
    std::string answer = out_text;
    if (answer.ends_with('\n')) answer.pop_back();
    return answer.substr(answer.rfind('\n') + 1);
  }
};

TEST_F(FileFlags, OnlyAMarkedFlagCompletesFileNames) {
  struct Case {
    Args words;
    std::string directive;
  } cases[] = {
      {{"put", "--input", ""}, ":1"},
      {{"put", "--input", "da"}, ":1"},
      {{"put", "-i", ""}, ":1"},
      {{"put", "--input="}, ":1"},
      {{"put", "--input=da"}, ":1"},
      {{"put", "--output", ""}, ":0"},
      {{"put", "-o", "da"}, ":0"},
      {{"put", "--output="}, ":0"},
      {{"put", "--output=da"}, ":0"},
      {{"put", "--input", "x", ""}, ":0"},  // the value is given; a positional word follows
      {{"put", "--", "--input=da"}, ":0"},  // after "--" nothing is a flag
      {{"--input", ""}, ":0"},              // the root has no such flag
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& w : c.words) line += " [" + w + "]";
    SCOPED_TRACE(line);
    EXPECT_EQ(Directive(c.words), c.directive) << out_text;
  }
}

TEST_F(FileFlags, MarkingAnUnknownFlagFails) {
  auto marked = MarkFlagFilename(put, "nothing");
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error().message, "no such flag -nothing");
}

}  // namespace
}  // namespace cli
