#include <fcntl.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "base/interrupt.h"
#include "base/io.h"
#include "cmd/root.h"
#include "http/transport.h"
#include "secret/secret.h"

namespace {

#ifdef _WIN32
// Every byte goes out as written: no "\r" before each "\n", on any stream.
void BinaryStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) (void)::_setmode(fd, _O_BINARY);
}

// A console shows what is written to it in its own code page: for the
// run, it is UTF-8 (the program's text), and the old one comes back at exit.
UINT saved_output_cp = 0;
UINT saved_input_cp = 0;

void RestoreConsoleCodePages() {
  if (saved_output_cp) SetConsoleOutputCP(saved_output_cp);
  if (saved_input_cp) SetConsoleCP(saved_input_cp);
}

void Utf8Console() {
  saved_output_cp = GetConsoleOutputCP();  // 0 without a console
  saved_input_cp = GetConsoleCP();
  if (saved_output_cp == CP_UTF8) saved_output_cp = 0;
  if (saved_input_cp == CP_UTF8) saved_input_cp = 0;
  if (!saved_output_cp && !saved_input_cp) return;
  if (saved_output_cp) SetConsoleOutputCP(CP_UTF8);
  if (saved_input_cp) SetConsoleCP(CP_UTF8);
  std::atexit(RestoreConsoleCodePages);
}
#else
// A standard stream the caller closed is held on /dev/null, opened the wrong
// way round (standard input for writing, the outputs for reading): using it
// still fails with "bad file descriptor", as on the closed descriptor, but no
// file or socket opened later can take its number and receive the output.
void HoldClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (held < 0) return;
    if (held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}
#endif

// The last line of defence: nothing a command does may end the run in an
// abort. Errors are values everywhere; what still arrives here as an
// exception (memory running out, above all) is reported like any error.
int ReportEscaped(base::Sink& err, const std::string& what) {
  (void)err.Write("Error: " + what + "\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Arguments and the environment arrive in UTF-8: the manifest makes it the
  // process's code page.
  BinaryStandardStreams();
  Utf8Console();
#else
  HoldClosedStandardStreams();
  // A closed pipe on standard output is an error to report, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
#endif

  base::Sink out = base::FdSink(STDOUT_FILENO, "/dev/stdout");
  base::Sink err = base::FdSink(STDERR_FILENO, "/dev/stderr");
  base::Source in = base::FdSource(STDIN_FILENO, "/dev/stdin");
  cli::Context ctx{.out = out, .err = err, .in = in, .getenv = base::ProcessEnv()};
  int status = 1;
  try {
    // The secret store connects, and the HTTP stack loads its library, on
    // first use, not here.
    std::unique_ptr<secret::Store> secrets = secret::SystemStore(secret::Options{.getenv = ctx.getenv});
    const cmd::Deps deps{
        .settings = cmd::Settings{},
        .secrets = *secrets,
        .transport = http::SystemTransport(),
        .now = [] { return std::chrono::system_clock::now(); },
    };
    status = cmd::Main(deps, ctx, cli::Args(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    (void)err.Write("Error: out of memory\n");  // nothing more to allocate
  } catch (const std::exception& e) {
    status = ReportEscaped(err, std::string("internal error: ") + e.what());
  } catch (...) {
    status = ReportEscaped(err, "internal error");
  }
  // A Ctrl-C (or SIGTERM, SIGHUP) held back while the credentials were
  // written ends the run now, once it is reported: by the signal, as any
  // other run it ends. The secret store's connection goes first, and a bus
  // started for the run with it.
  if (base::InterruptHeld()) {
    secret::Shutdown();
    base::EndByHeldInterrupt();
  }
  return status;
}
