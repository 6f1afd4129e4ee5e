// The whole command line in-process: argv from the input (split on NUL
// bytes), run through cmd::Run on the tree the program builds, with strings
// for the streams, no environment and a fixed clock. Without HOME, credential lookup fails at once, before
// any network or secret-store access. A run that fails has printed its
// error first: standard error starts with "Error: ".
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/io.h"
#include "check.h"
#include "cli/context.h"
#include "cmd/root.h"
#include "secret/store.h"

namespace {

// configure prompts and writes the configuration, docs downloads, and
// --file reads files: none of them belongs in a fuzzer.
bool Skipped(const std::string& arg) {
  return arg == "configure" || arg == "docs" || arg.starts_with("--file");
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
  base::Source in = base::StringSource("");
  cli::Context ctx{
      .out = out_sink,
      .err = err_sink,
      .in = in,
      .getenv = [](const std::string&) -> std::optional<std::string> { return std::nullopt; },
  };
  std::unique_ptr<secret::Store> secrets = secret::SystemStore(secret::Options{.getenv = ctx.getenv});
  const cmd::Deps deps{
      .ctx = ctx,
      .settings = cmd::Settings{},
      .secrets = *secrets,
      .now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); },
  };
  auto run = cmd::Run(deps, args);
  if (!run) fuzz::Check(err.starts_with("Error: "), "a failed run prints \"Error: \" first on stderr");
  return 0;
}
