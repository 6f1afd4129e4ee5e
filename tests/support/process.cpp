/*
 * Starts child programs with pipes or files as their standard streams, collects what they print
 * and ends them by process group; file, polling and /proc helpers stand beside. A Process holds
 * its ends of the pipes, the output read but not yet handed out, and the wait status once the
 * child is reaped. ReadLine and ReadAll both draw on that buffer through Fill, so they can be
 * mixed without losing bytes. Run strings the steps together: start, write, close stdin, read to
 * the end, wait.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::string SupportDir() {
  if (const char* env = std::getenv("CVL_TEST_SUPPORT"); env && *env) return env;
#ifdef CVL_TEST_SUPPORT_DIR
  return CVL_TEST_SUPPORT_DIR;
#else
  return "tests/support";
#endif
}

std::vector<std::string> SelfCommand() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  std::vector<std::string> command;
#ifdef CVL_TEST_EMULATOR
  std::istringstream words(CVL_TEST_EMULATOR);
#else
  std::istringstream words("");
#endif
  for (std::string word; words >> word;) command.push_back(word);
  // Started by its path: the emulator is looked up on our PATH.
  if (!command.empty() && command[0].find('/') == std::string::npos) {
    // execve, which Start uses, does no PATH search, so a bare emulator name must become a path
    // here; if no directory has it, the bare name stays.
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    for (std::string dir; std::getline(path, dir, ':');) {
      if (!dir.empty() && ::access((dir + "/" + command[0]).c_str(), X_OK) == 0) {
        command[0] = dir + "/" + command[0];
        break;
      }
    }
  }
  command.push_back(self.string());
  return command;
}

std::string ReadFile(const std::string& path) {
  // Read to the end rather than by size, since the /proc files MarkedProcesses reads report a size
  // of 0.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  // The temporary stream is closed by the end of this statement, so the chmod comes after the text
  // is written and, unlike a mode given to open, isn't cut by the umask.
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

// Only we may enter it, as a session's directories are.
TempDir::TempDir(std::string_view prefix) : dir_(std::string(prefix)), path_(dir_.Utf8()) {
  ::chmod(path_.c_str(), 0700);
}

std::unique_ptr<Process> Process::Start(const Launch& how) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  // Close-on-exec keeps these ends out of other children, where a stray copy of a write end would
  // hold back EOF. dup2 clears the flag on the copies made for 0, 1 and 2.
  if (how.stdin_pipe && ::pipe2(in, O_CLOEXEC) != 0) return nullptr;
  if (how.output_file.empty() && ::pipe2(out, O_CLOEXEC) != 0) return nullptr;
  int file = -1, err_file = -1;
  if (!how.output_file.empty()) {
    file = ::open(how.output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (file < 0) return nullptr;
  } else if (!how.stderr_file.empty()) {
    err_file = ::open(how.stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (err_file < 0) return nullptr;
  }
  // Built before the fork, as the child of a threaded process shouldn't allocate memory. The
  // pointers borrow the strings of `how`, which outlive the execve.
  std::vector<char*> argv, envp;
  for (const auto& a : how.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : how.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after the prctl; one that died before it
    // shows as a changed parent pid.
    if (::getppid() != parent) ::_exit(127);
    if (how.stdin_pipe) {
      ::dup2(in[0], 0);
    } else {
      int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
    }
    if (file >= 0) {
      ::dup2(file, 1);
      ::dup2(file, 2);
    } else {
      ::dup2(out[1], 1);
      if (err_file >= 0) ::dup2(err_file, 2);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) {
    for (int fd : {in[0], in[1], out[0], out[1], file, err_file})
      if (fd >= 0) ::close(fd);
    return nullptr;
  }
  auto p = std::unique_ptr<Process>(new Process());
  p->pid_ = pid;
  if (how.stdin_pipe) {
    ::close(in[0]);
    p->in_ = in[1];
  }
  if (file >= 0) ::close(file);
  if (err_file >= 0) ::close(err_file);
  // Our copy of the write end has to go, or reading out_ would never reach EOF.
  if (out[1] >= 0) {
    ::close(out[1]);
    p->out_ = out[0];
  }
  ::setpgid(pid, pid);  // also here, so a kill of the group can't miss
  return p;
}

Process::~Process() {
  Stop(SIGTERM);
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

void Process::Write(const std::string& data) {
  if (in_ >= 0) (void)!::write(in_, data.data(), data.size());
}

void Process::CloseStdin() {
  if (in_ >= 0) ::close(in_);
  // Marks it closed, so that a second call or the destructor can't close a descriptor that has
  // since reused the number.
  in_ = -1;
}

// Looks in the buffer before reading, so a line already received is returned even with a limit of
// 0. After "a\nb" and EOF, the first call gives "a", the next nothing, and "b" stays for ReadAll.
std::optional<std::string> Process::ReadLine(milliseconds limit) {
  const auto deadline = steady_clock::now() + limit;
  while (true) {
    if (size_t nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    if (!Fill(deadline)) return std::nullopt;
  }
}

std::string Process::ReadAll(milliseconds limit) {
  const auto deadline = steady_clock::now() + limit;
  while (Fill(deadline)) {}
  return std::exchange(buffered_, std::string());
}

// A child can be reaped just once, so its status is kept and later calls return it. It is the raw
// wait status: exit code 1 reads as 256.
std::optional<int> Process::Wait(milliseconds limit) {
  const auto deadline = steady_clock::now() + limit;
  while (status_ == std::nullopt) {
    int status = 0;
    pid_t w = ::waitpid(pid_, &status, WNOHANG);
    if (w == pid_) {
      status_ = status;
      break;
    }
    if (w < 0 || steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(5ms);
  }
  return status_;
}

void Process::Stop(int sig) {
  // With pid_ at -1, kill(-pid_) would signal process 1, and with 0 our own group.
  if (pid_ <= 0) return;
  if (status_ != std::nullopt) {
    ::kill(-pid_, SIGKILL);  // whatever of its group is left
    return;
  }
  ::kill(-pid_, sig);
  // The group can outlive its leader: even when the child ends in time, the last SIGKILL below
  // goes to whatever it left running.
  if (Wait(3s) == std::nullopt) {
    ::kill(-pid_, SIGKILL);
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) status_ = status;
  }
  ::kill(-pid_, SIGKILL);
}

// Does one poll and one read. True means "go on", not that bytes came: an interrupted poll gives
// it too, and the caller's loop comes back with the same deadline.
bool Process::Fill(steady_clock::time_point deadline) {
  if (out_ < 0) return false;
  auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
  if (left <= 0) return false;
  pollfd p{out_, POLLIN, 0};
  int n = ::poll(&p, 1, static_cast<int>(left));
  if (n <= 0) return n < 0 && errno == EINTR;
  char buf[4096];
  ssize_t got = ::read(out_, buf, sizeof buf);
  if (got <= 0) return false;
  buffered_.append(buf, static_cast<size_t>(got));
  return true;
}

Finished Run(std::vector<std::string> argv, std::vector<std::string> env, const std::string& input) {
  auto p = Process::Start({std::move(argv), std::move(env), "", true, "/dev/null"});
  if (!p) return {};
  p->Write(input);
  p->CloseStdin();
  Finished f;
  // Read before waiting: a child that fills the pipe blocks until someone reads, and would never
  // end. Each of the two steps has its own limit.
  f.out = p->ReadAll(30s);
  f.status = p->Wait(30s).value_or(-1);
  return f;
}

bool WaitUntil(const std::function<bool()>& ready, milliseconds limit) {
  const auto deadline = steady_clock::now() + limit;
  // Tested before the clock, so `ready` is called at least once, even with a limit of 0.
  while (!ready()) {
    if (steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::vector<pid_t> MarkedProcesses(const std::string& mark, const std::string& comm) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::string stat = ReadFile(entry.path().string() + "/stat");
    // The line reads "pid (name) state ...", and a name may itself hold ')' or blanks, so the last
    // ')' counts: in "12 (a) b) Z 1" the state is two places after it. A process gone meanwhile
    // gives an empty text and is skipped.
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z') continue;
    std::string c = ReadFile(entry.path().string() + "/comm");
    if (!c.empty() && c.back() == '\n') c.pop_back();
    // Linux cuts this name to 15 characters, so a longer `comm` matches nothing.
    if (!comm.empty() && c != comm) continue;
    std::istringstream env(ReadFile(entry.path().string() + "/environ"));
    for (std::string var; std::getline(env, var, '\0');) {
      if (var == mark) {
        out.push_back(std::stoi(name));
        break;
      }
    }
  }
  return out;
}

}  // namespace testsupport
