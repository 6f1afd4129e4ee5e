// Child processes, files and temporary directories for tests.
//
//   testsupport::TempDir dir("cvl-x");            // removed with everything in it
//   testsupport::WriteFile(dir / "a.conf", "...");
//   auto p = testsupport::Process::Start({{"/usr/bin/prog", "arg"}, {"PATH=/usr/bin:/bin"}});
//   auto line = p->ReadLine(5s);                 // its stdout, line by line
//   auto done = testsupport::Run({"/usr/bin/prog"}, env, "input");
//
// A child runs in a process group of its own, gets SIGKILL when the test
// process dies, and its group is ended when the Process goes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/scratch.h"

namespace testsupport {

// tests/support in the source tree: where the scripts the tests run live.
std::string SupportDir();

// The command that runs this test program again: its own path, after the
// words of the cross build's emulator (the first found on the PATH) when
// the tests run under emulation. Empty when the path can't be read.
std::vector<std::string> SelfCommand();

// The whole file; empty when it can't be read.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644);

// A ScratchDir (support/scratch.h) that only we may enter, its path a
// string for command lines and environments; short below the temporary
// directory, so that socket paths in it fit.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "cvl-test");

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  ScratchDir dir_;
  std::string path_;
};

class Process {
 public:
  struct Launch {
    std::vector<std::string> argv;  // argv[0] is the program's path
    std::vector<std::string> env;   // its whole environment
    std::string output_file;        // stdout and stderr, appended; empty: stdout to us, stderr to stderr_file
    bool stdin_pipe = false;        // false: stdin is /dev/null
    std::string stderr_file;        // empty: to ours
  };

  // nullptr when it couldn't be started.
  static std::unique_ptr<Process> Start(const Launch& how);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  void Write(const std::string& data);
  void CloseStdin();

  // The next line of its stdout (without the line break), or nothing at EOF
  // or when `limit` has passed.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit);
  // All of its stdout up to EOF (or `limit`).
  std::string ReadAll(std::chrono::milliseconds limit);
  // Its wait status, once it has ended within `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  // Ends its whole process group: `sig`, then SIGKILL after a while.
  void Stop(int sig);

 private:
  Process() = default;
  bool Fill(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffered_;
  std::optional<int> status_;
};

struct Finished {
  int status = -1;  // the wait status; -1: still running at the limit (then killed)
  std::string out;
};

// Runs a program to its end (30 s at most), feeding it `input`; its stderr
// is dropped.
Finished Run(std::vector<std::string> argv, std::vector<std::string> env, const std::string& input = "");

// Polls `ready` until it holds or `limit` has passed; whether it held.
bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit);

// Live (not zombie) processes named `comm` (any name when empty) whose
// environment holds the entry `mark` ("NAME=value").
std::vector<pid_t> MarkedProcesses(const std::string& mark, const std::string& comm);

}  // namespace testsupport
