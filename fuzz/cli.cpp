// The whole command line in-process: argv from the input (split on NUL
// bytes), run through cmd::Run on the tree the program builds, with strings
// for the streams and a fixed clock. Every command runs to its end: the
// credentials come from the environment, each request is answered at once
// by a transport of the fuzzer's own with a gateway envelope of code 200,
// and the secret store refuses to keep anything, so configure fails before
// it would write its file. A run that fails has printed its error first:
// standard error starts with "Error: ".
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/io.h"
#include "check.h"
#include "cli/context.h"
#include "cmd/root.h"
#include "http/transport.h"
#include "secret/secret.h"

namespace {

// --file reads files: no file system in a fuzzer.
bool Skipped(const std::string& arg) { return arg.starts_with("--file"); }

// Answers every hop with 200 and one envelope.
class Answering final : public http::Transport {
 public:
  base::Result<> Ready() override { return {}; }
  std::optional<std::string> Run(const http::Options&, const http::HopRequest&, http::HopEvents& events) override {
    if (!events.on_header(http::HopHeader{.status = 200})) return std::nullopt;
    (void)events.on_body(R"({"code":200,"msg":"","subCode":"","result":{"data":[{"companyCode":"C1"}]},"contextId":"x"})");
    return std::nullopt;
  }
};

// Keeps nothing.
class Refusing final : public secret::Store {
 public:
  base::Result<std::string> Get(const std::string&, const std::string&) override { return base::Fail(kNo); }
  base::Result<> Set(const std::string&, const std::string&, const std::string&) override { return base::Fail(kNo); }
  base::Result<> Remove(const std::string&, const std::string&) override { return base::Fail(kNo); }
  base::Result<> Fits(const std::string&, const std::string&, const std::string&) override { return base::Fail(kNo); }

 private:
  static constexpr const char* kNo = "the fuzzer keeps no secrets";
};

std::optional<std::string> Env(const std::string& name) {
  if (name == "CVL_APP_KEY") return "key";
  if (name == "CVL_APP_SECRET") return "secret";
  return std::nullopt;
}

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
  cli::Context ctx{.out = out_sink, .err = err_sink, .in = in, .getenv = Env};
  Refusing secrets;
  Answering transport;
  const cmd::Deps deps{
      .ctx = ctx,
      .settings = cmd::Settings{},
      .secrets = secrets,
      .transport = transport,
      .now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); },
  };
  auto run = cmd::Run(deps, args);
  if (!run) fuzz::Check(err.starts_with("Error: "), "a failed run prints \"Error: \" first on stderr");
  return 0;
}
