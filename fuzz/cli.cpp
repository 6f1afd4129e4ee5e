// The whole command line in-process: argv from the input (split on NUL
// bytes), run through cmd::Main on the tree the program builds, with strings
// for the streams and a fixed clock. Every command runs to its end: the
// credentials come from the environment (with a home that holds no
// configuration), each request is answered at once by the tests' scripted
// HTTP stack with a gateway envelope of code 200, and the tests' secret
// store is unreachable, so configure fails before it would write its file.
// A run that fails has printed its error first: standard error starts with
// "Error: ".
#include <chrono>
#include <cstdint>
#include <string>

#include "base/io.h"
#include "check.h"
#include "cli/context.h"
#include "cmd/root.h"
#include "support/env.h"
#include "support/fake_transport.h"
#include "support/memory_store.h"

namespace {

// --file reads files: no file system in a fuzzer.
bool Skipped(const std::string& arg) { return arg.starts_with("--file"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  cli::Args args;
  if (!text.empty()) {
    for (size_t pos = 0;;) {
      size_t end = text.find('\0', pos);
      args.emplace_back(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
      if (end == std::string_view::npos) break;
      pos = end + 1;
    }
  }
  for (const std::string& arg : args)
    if (Skipped(arg)) return 0;

  std::string out, err;
  base::Sink out_sink = base::StringSink(out);
  base::Sink err_sink = base::StringSink(err);
  base::Source in = base::StringSource("key\nsecret\n");
  cli::Context ctx{.out = out_sink,
                   .err = err_sink,
                   .in = in,
                   .getenv = testsupport::MapEnv({{"HOME", "/nonexistent/cvl-fuzz-home"},
                                                  {"USERPROFILE", "C:\\nonexistent\\cvl-fuzz-home"},
                                                  {"CVL_APP_KEY", "key"},
                                                  {"CVL_APP_SECRET", "secret"}})};
  testsupport::MemoryStore secrets;
  secrets.failing = true;
  testsupport::FakeTransport transport;
  transport.Answer(
      {.body = R"({"code":200,"msg":"","subCode":"","result":{"data":[{"companyCode":"C1"}]},"contextId":"x"})"});
  const cmd::Deps deps{
      .settings = cmd::Settings{},
      .secrets = secrets,
      .transport = transport,
      .now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); },
  };
  if (cmd::Main(deps, ctx, args) != 0)
    fuzz::Check(err.starts_with("Error: "), "a failed run prints \"Error: \" first on stderr");
  // The credentials are found: a gateway command gets as far as the network.
  fuzz::Check(!err.starts_with("Error: $HOME is not defined"), "the run has a home");
  return 0;
}
