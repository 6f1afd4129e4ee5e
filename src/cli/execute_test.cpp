#include <gtest/gtest.h>

#include "cli/cli.h"

namespace cli {
namespace {

// A root with one leaf that prints "done"; standard output is a device that
// refuses every write.
struct FullDisk : ::testing::Test {
  std::string err_text;
  base::Sink out{
      [](std::string_view) -> base::Result<> { return base::Fail("write /dev/stdout: no space left on device"); }};
  base::Sink err = base::StringSink(err_text);
  base::Source in = base::StringSource("");
  Context ctx{.out = out, .err = err, .in = in, .getenv = {}};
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

// prog
//   docs   (group)
//     list (leaf, records its positional words)
//   deploy (leaf)
struct Tree : ::testing::Test {
  std::string out_text, err_text;
  base::Sink out = base::StringSink(out_text);
  base::Sink err = base::StringSink(err_text);
  base::Source in = base::StringSource("");
  Context ctx{.out = out, .err = err, .in = in, .getenv = {}};
  std::string ran;
  Command root{.Use = "prog", .Short = "the program"};
  Command docs{.Use = "docs", .Short = "documents"};
  Command list{.Use = "list", .Short = "list them", .Run = [this](Context&, Command& c, const Args& a) {
                 ran = c.CommandPath();
                 for (const auto& w : a) ran += " <" + w + ">";
                 return base::Result<>{};
               }};
  Command deploy{.Use = "deploy", .Short = "ship it", .Run = [this](Context&, Command& c, const Args&) {
                   ran = c.CommandPath();
                   return base::Result<>{};
                 }};
  std::string flag;

  void SetUp() override {
    AddCommand(root, docs);
    AddCommand(docs, list);
    AddCommand(root, deploy);
    StringFlag(list, &flag, "kind", 'k', "", "which kind");
  }
  bool Run(const Args& args) {
    out_text.clear();
    err_text.clear();
    ran.clear();
    return static_cast<bool>(Execute(root, ctx, args));
  }
};

TEST_F(Tree, ResolvesThroughFlagsAndGroups) {
  struct Case {
    Args args;
    std::string ran;
  } cases[] = {
      {{"docs", "list"}, "prog docs list"},
      {{"docs", "list", "a", "b"}, "prog docs list <a> <b>"},
      {{"docs", "--kind", "x", "list"}, "prog docs list"},  // flag of the leaf, given before its name
      {{"docs", "list", "--", "deploy"}, "prog docs list <deploy>"},
      {{"deploy"}, "prog deploy"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(Run(c.args)) << err_text;
    EXPECT_EQ(ran, c.ran);
  }
}

TEST_F(Tree, UnknownCommandsAndSuggestions) {
  struct Case {
    Args args;
    std::string err;
  } cases[] = {
      {{"deplyo"},
       "Error: unknown command \"deplyo\" for \"prog\"\n\nDid you mean this?\n\tdeploy\n\n"
       "Run 'prog --help' for usage.\n"},
      {{"DO"},
       "Error: unknown command \"DO\" for \"prog\"\n\nDid you mean this?\n\tdocs\n\n"
       "Run 'prog --help' for usage.\n"},
      {{"zzz"}, "Error: unknown command \"zzz\" for \"prog\"\nRun 'prog --help' for usage.\n"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Run(c.args));
    EXPECT_EQ(err_text, c.err);
    EXPECT_EQ(ran, "");
  }
  EXPECT_EQ(Levenshtein("Deploy", "dEPLYO"), 2u);
}

TEST_F(Tree, HelpForGroupsLeavesAndTheHelpCommand) {
  EXPECT_TRUE(Run({"docs"}));  // a bare group shows its help
  EXPECT_EQ(out_text, HelpText(docs));
  EXPECT_NE(out_text.find("  list        list them\n"), std::string::npos) << out_text;
  const std::string leaf_help =
      "list them\n\nUsage:\n  prog docs list [flags]\n\nFlags:\n"
      "  -h, --help          help for list\n  -k, --kind string   which kind\n";
  for (const Args& args : {Args{"docs", "list", "--help"}, Args{"help", "docs", "list"}, Args{"docs", "list", "-h"}}) {
    EXPECT_TRUE(Run(args)) << args[0];
    EXPECT_EQ(out_text, leaf_help) << args[0];
    EXPECT_EQ(ran, "");
  }
}

// One tree, run again and again: what a run parsed stays out of the next.
TEST_F(Tree, EveryRunStartsFromTheDefinition) {
  ASSERT_TRUE(MarkFlagRequired(list, "kind"));
  EXPECT_TRUE(Run({"docs", "list", "--kind", "x"})) << err_text;
  EXPECT_EQ(flag, "x");
  EXPECT_FALSE(Run({"docs", "list"}));  // the flag was given last time, not this time
  EXPECT_TRUE(err_text.starts_with("Error: required flag(s) \"kind\" not set\n")) << err_text;
  EXPECT_EQ(flag, "");
  EXPECT_TRUE(Run({"docs", "list", "-k", "y", "a"})) << err_text;
  EXPECT_EQ(ran, "prog docs list <a>");
  // The root's help flag, used once, is still unknown while the next command
  // line is resolved: "--help" takes "docs" along, and the root shows its help.
  ASSERT_TRUE(Run({"--help"}));
  const std::string root_help = out_text;
  EXPECT_TRUE(root_help.starts_with("the program\n\nUsage:\n  prog [command]\n")) << root_help;
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(Run({"--help", "docs"})) << err_text;
    EXPECT_EQ(out_text, root_help) << i;
  }
}

}  // namespace
}  // namespace cli
