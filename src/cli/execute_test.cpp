#include <gtest/gtest.h>

#include "cli/cli.h"

namespace cli {
namespace {

// A root with one leaf that prints "done"; standard output is a device that
// refuses every write.
struct FullDisk : ::testing::Test {
  std::string err_text;
  base::Sink out{[](std::string_view) -> base::Result<> {
    return base::Fail("write /dev/stdout: no space left on device");
  }};
  base::Sink err = base::StringSink(err_text);
  base::Source in = base::StringSource("");
  Context ctx{.out = out, .err = err, .in = in, .getenv = {}, .now = {}};
  Command root{.Use = "prog", .Short = "p", .Version = "1.0"};
  Command leaf{.Use = "leaf", .Short = "l", .Run = [](Context& c, Command&, const Args&) -> base::Result<> {
                 (void)c.out.Write("done\n");  // the result is not looked at here
                 return {};
               }};

  void SetUp() override { AddCommand(root, leaf); }
};

TEST_F(FullDisk, LostOutputFailsTheRun) {
  const std::string lost = "Error: write /dev/stdout: no space left on device\n";
  struct Case {
    Args args;
    std::string use_line;  // the first line of the usage that follows the error
  } cases[] = {{{"leaf"}, "  prog leaf [flags]\n"},
               {{"--version"}, "  prog [command]\n"},
               {{"--help"}, "  prog [command]\n"},
               {{"leaf", "--help"}, "  prog leaf [flags]\n"}};
  for (const auto& c : cases) {
    err_text.clear();
    auto ran = Execute(root, ctx, c.args);
    SCOPED_TRACE(c.args[0]);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message, "write /dev/stdout: no space left on device");
    EXPECT_TRUE(err_text.starts_with(lost + "Usage:\n" + c.use_line)) << err_text;
  }
}

}  // namespace
}  // namespace cli
