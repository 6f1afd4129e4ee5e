#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include "base/io.h"
#include "cmd/root.h"

int main(int argc, char** argv) {
  // A closed pipe on standard output is an error to report, not a signal.
  std::signal(SIGPIPE, SIG_IGN);

  base::Sink out = base::FdSink(STDOUT_FILENO, "/dev/stdout");
  base::Sink err = base::FdSink(STDERR_FILENO, "/dev/stderr");
  base::Source in = base::FdSource(STDIN_FILENO, "/dev/stdin");
  cli::Context ctx{
      .out = out,
      .err = err,
      .in = in,
      .getenv = [](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        if (!v) return std::nullopt;
        return std::string(v);
      },
      .now = [] { return std::chrono::system_clock::now(); },
  };
  cmd::Execute(ctx, cli::Args(argv + 1, argv + argc));
  return 0;
}
