// The program's command tree run in-process on fakes of all it reaches:
// argv in; standard output, standard error and the exit status out, and the
// requests in the fake transport.
//
//   testsupport::Program program;
//   program.transport.Answer({.body = R"({"code":200})"});
//   EXPECT_EQ(program.Run({"goods", "search", "-g", "G1"}), (Outcome{0, "{\n ...", ""}));
//   program.GatewayForm()["bizcontent"] ...
//
// One tree serves every run, as it may: what a run parsed is gone when the
// next one starts.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "cmd/deps.h"
#include "support/env.h"
#include "support/fake_transport.h"
#include "support/memory_store.h"

namespace testsupport {

// What a run of the program shows.
struct Outcome {
  int status = 0;  // the exit status
  std::string out, err;
  bool operator==(const Outcome&) const = default;
};
void PrintTo(const Outcome& outcome, std::ostream* os);

// EXPECT_OUTCOME(got, want): the same outcome; otherwise the message shows
// what differs, a line diff of standard output and of standard error.
::testing::AssertionResult SameOutcome(const char* got_text, const char* want_text, const Outcome& got,
                                       const Outcome& want);
#define EXPECT_OUTCOME(got, want) EXPECT_PRED_FORMAT2(::testsupport::SameOutcome, got, want)

// The lines of `want` and `got` as a unified diff ("-" only in want, "+"
// only in got, " " in both); empty when they are the same.
std::string LineDiff(const std::string& want, const std::string& got);

inline constexpr char kPlatform[] = "https://open.corvella.com";
inline constexpr char kGatewayUrl[] = "https://open.corvella.com/open/openapi/do";
inline constexpr char kAppKey[] = "TestKey";
inline constexpr char kAppSecret[] = "TestSecret";
// The clock of every run: 2023-11-14 22:13:20 UTC.
inline constexpr std::chrono::seconds kNow{1'700'000'000};

class Program {
 public:
  explicit Program(cmd::Settings settings = cmd::Settings{.base_url = kPlatform});
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The environment of the runs: the credentials, and a home directory that
  // does not exist (as HOME and USERPROFILE). Tests change it as they like.
  EnvMap env;
  MemoryStore secrets;
  FakeTransport transport;

  // Runs the tree with `args` (no program name) and `input` on standard
  // input; the status is what the process would exit with.
  Outcome Run(const cli::Args& args, std::string input = "");

  // The fields of the one request sent, which must be a gateway call:
  // checks what every such request carries (a POST of a form to the
  // gateway, its fields in their order, content type and version, a
  // timestamp and a signature of their form) and returns the fields by
  // name.
  std::map<std::string, std::string> GatewayForm() const;

 private:
  std::string out_text_, err_text_;
  base::Sink out_ = base::StringSink(out_text_);
  base::Sink err_ = base::StringSink(err_text_);
  base::Source in_ = base::StringSource("");
  cli::Context ctx_;
  cmd::Deps deps_;
  std::unique_ptr<cli::Command> root_;
};

// The fixture of one command's in-process tests: a Program, and what every
// such table needs, written once.
//
//   struct GoodsSearch : testsupport::CommandTest {
//     GoodsSearch() : CommandTest({"goods", "search"}, kUsage) {}
//   };
//   EXPECT_OUTCOME(Run({"-g", "G1"}), Failed("..."));
class CommandTest : public ::testing::Test {
 protected:
  // `command`: the words that name it ({"goods", "search"}); `usage`: the
  // usage block it prints after an error, byte for byte; `settings`: the
  // program's.
  CommandTest(cli::Args command, std::string usage, cmd::Settings settings = cmd::Settings{.base_url = kPlatform})
      : program(std::move(settings)), command_(std::move(command)), usage_(std::move(usage)) {}

  // A run of the command with `args` after its name.
  Outcome Run(const cli::Args& args = {}, std::string input = "");
  // What the command prints on standard error when it fails with `message`.
  std::string Error(const std::string& message) const;
  // A failed run: status 1, `out` on standard output, Error(message).
  Outcome Failed(const std::string& message, std::string out = "") const;

  Program program;

 private:
  cli::Args command_;
  std::string usage_;
};

}  // namespace testsupport
