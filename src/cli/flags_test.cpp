/*
 * Checks integer and flag parsing against tables of inputs, comparing results and exact error
 * texts. ParseInt64 is called directly. The flag tests share a fixture that binds four flags to
 * its own members; each case hands its arguments to ParseFlags, then reads the values from those
 * members and the remaining words from the returned result.
 */
#include <gtest/gtest.h>

#include "cli/cli.h"
#include "cli/internal.h"

namespace cli {
namespace {

// A leading 0 alone means octal, so "017" is 15 and "08" is a syntax error. An underscore may
// separate digits or follow a base prefix ("0x_ff" is 255), but may not lead, trail or be doubled.
TEST(ParseInt64, Syntax) {
  struct Case {
    std::string text;
    int64_t value;
  } good[] = {
      {"0", 0},
      {"-12", -12},
      {"+7", 7},
      {"0x20", 32},
      {"0X1f", 31},
      {"0o17", 15},
      {"0O17", 15},
      {"017", 15},
      {"0b101", 5},
      {"0B11", 3},
      {"1_000", 1000},
      {"0x_ff", 255},
      {"-0x8000000000000000", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
  };
  for (const auto& c : good) {
    auto v = ParseInt64(c.text);
    // Must stop the test on failure, because the next line dereferences v.
    ASSERT_TRUE(v) << c.text << ": " << v.error().message;
    EXPECT_EQ(*v, c.value) << c.text;
  }
  struct Bad {
    std::string text;
    std::string error;
  } bad[] = {
      {"", "parsing \"\": invalid syntax"},
      {"abc", "parsing \"abc\": invalid syntax"},
      {"1__0", "parsing \"1__0\": invalid syntax"},
      {"_1", "parsing \"_1\": invalid syntax"},
      {"1_", "parsing \"1_\": invalid syntax"},
      {"0b102", "parsing \"0b102\": invalid syntax"},
      {"08", "parsing \"08\": invalid syntax"},
      {"1.5", "parsing \"1.5\": invalid syntax"},
      {"9223372036854775808", "parsing \"9223372036854775808\": value out of range"},
      {"-9223372036854775809", "parsing \"-9223372036854775809\": value out of range"},
  };
  for (const auto& c : bad) {
    auto v = ParseInt64(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().message, c.error) << c.text;
  }
}

// A command with one flag of each kind, parsed afresh for every case.
struct Flags : ::testing::Test {
  Command cmd{.Use = "leaf"};
  std::string name;
  int64_t size = 0;
  bool all = false, verbose = false;

  void SetUp() override {
    StringFlag(cmd, &name, "name", 'n', "", "a name");
    // The default 10 differs from the member's initial 0, so cases expecting 10 also prove that
    // defaults get applied.
    IntFlag(cmd, &size, "size", 's', 10, "a size");
    BoolFlag(cmd, &all, "all", 'a', false, "everything");
    BoolFlag(cmd, &verbose, "verbose", 'v', false, "more");
  }
};

// In a shorthand cluster the first flag that needs a value takes the rest of the word: "-avs3"
// sets all, verbose and size 3. With nothing left it takes the next word, even one starting with a
// dash, as "-n -x" shows.
TEST_F(Flags, Forms) {
  struct Case {
    Args args;
    std::string name;
    int64_t size;
    bool all, verbose;
    Args positional;
  } cases[] = {
      {{"--name", "x"}, "x", 10, false, false, {}},
      {{"--name=x=y"}, "x=y", 10, false, false, {}},
      {{"--name="}, "", 10, false, false, {}},
      {{"-n", "-x"}, "-x", 10, false, false, {}},
      {{"-nvalue"}, "value", 10, false, false, {}},
      {{"-n=v"}, "v", 10, false, false, {}},
      {{"-avs", "0x20"}, "", 32, true, true, {}},
      {{"-avs3"}, "", 3, true, true, {}},
      {{"--all=false", "--verbose"}, "", 10, false, true, {}},
      {{"--size", "1_000", "word"}, "", 1000, false, false, {"word"}},
      {{"a", "--", "--name", "b"}, "", 10, false, false, {"a", "--name", "b"}},
      {{"-"}, "", 10, false, false, {"-"}},
  };
  for (const auto& c : cases) {
    auto parsed = ParseFlags(cmd.flags, c.args);  // from the defaults again, whatever the last case left
    ASSERT_TRUE(parsed) << c.args[0] << ": " << parsed.error().message;
    EXPECT_EQ(std::tie(name, size, all, verbose), std::tie(c.name, c.size, c.all, c.verbose)) << c.args[0];
    EXPECT_EQ(parsed->positional, c.positional) << c.args[0];
  }
}

// Errors for a cluster quote it from the failing letter on, so "-az" reports "-z" once a has been
// consumed.
TEST_F(Flags, Errors) {
  struct Case {
    Args args;
    std::string error;
  } cases[] = {
      {{"--size", "0o8"}, "invalid argument \"0o8\" for \"-s, --size\" flag: parsing \"0o8\": invalid syntax"},
      {{"--size=99999999999999999999"},
       "invalid argument \"99999999999999999999\" for \"-s, --size\" flag: parsing \"99999999999999999999\": "
       "value out of range"},
      {{"--all=maybe"}, "invalid argument \"maybe\" for \"-a, --all\" flag: parsing \"maybe\": invalid syntax"},
      {{"--nope"}, "unknown flag: --nope"},
      {{"---name"}, "bad flag syntax: ---name"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--name"}, "flag needs an argument: --name"},
      {{"-az"}, "unknown shorthand flag: 'z' in -z"},
      {{"-an"}, "flag needs an argument: 'n' in -n"},
  };
  for (const auto& c : cases) {
    auto positional = ParseFlags(cmd.flags, c.args);
    ASSERT_FALSE(positional) << c.args[0];
    EXPECT_EQ(positional.error().message, c.error) << c.args[0];
  }
}

}  // namespace
}  // namespace cli
