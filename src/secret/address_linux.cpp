// Finding the session bus, and the life of a bus daemon started for this
// process when no session bus could be found.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/file.h"
#include "base/signals.h"
#include "secret/address_linux.h"

extern char** environ;

namespace secret::detail {

namespace {

constexpr const char kAddressVar[] = "DBUS_SESSION_BUS_ADDRESS";
constexpr const char kPidVar[] = "DBUS_SESSION_BUS_PID";
constexpr const char kNoAddress[] = "dbus: couldn't determine address of session bus";

// The bus daemon started by dbus-launch for this process (0: none) and the
// process that started it; a forked child must not end its parent's bus.
std::atomic<pid_t> g_launched_pid{0};
std::atomic<pid_t> g_owner_pid{0};
std::string g_launched_address;  // guarded by the caller of SessionBusAddress

// A signal that ends the process gives exit handlers no chance to run;
// while a launched bus runs, our handler ends it first.
base::SignalChain g_signal_chain;

std::optional<std::string> Env(const Options& opts, const std::string& name) {
  return opts.getenv ? opts.getenv(name) : std::nullopt;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The longest dbus-session file read: an address is a line of text.
constexpr size_t kMaxSessionFile = size_t{16} * 1024;

// The address in a dbus-session file: what follows "DBUS_SESSION_BUS_ADDRESS="
// at the start of the file, line breaks at its end removed; none when there
// is no such file or it holds no address. A file that is there but can't be
// read as one (a FIFO, a device, a link to /dev/zero, a huge or unreadable
// file) is an error: it is opened without blocking and read no further than
// the bound, so it neither hangs the run nor fills the memory.
base::Result<std::optional<std::string>> AddressFromSessionFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return std::nullopt;
  auto text = base::ReadFile(path, {.max_bytes = kMaxSessionFile, .regular_only = true});
  if (!text) return base::FailWrap("dbus: couldn't read the session bus address: ", std::move(text.error()));
  const std::string prefix = std::string(kAddressVar) + "=";
  if (!text->starts_with(prefix)) return std::nullopt;
  std::string value = text->substr(prefix.size());
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<std::string> FindOnPath(const std::string& name, const std::string& path_list) {
  std::string_view rest = path_list;
  while (true) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir.append("/").append(name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// The lines "DBUS_SESSION_BUS_ADDRESS='...';" and "DBUS_SESSION_BUS_PID=...;"
// of dbus-launch's shell-syntax output (the unquoted plain form works too).
struct LaunchOutput {
  std::string address;
  pid_t pid = 0;
};

LaunchOutput ParseLaunchOutput(std::string_view out) {
  LaunchOutput result;
  while (!out.empty()) {
    size_t nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    out = nl == std::string_view::npos ? std::string_view() : out.substr(nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ';' || line.back() == ' ')) line.remove_suffix(1);
    auto value_of = [&](std::string_view var) -> std::optional<std::string_view> {
      if (!line.starts_with(var) || line.size() <= var.size() || line[var.size()] != '=') return std::nullopt;
      std::string_view v = line.substr(var.size() + 1);
      if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
      return v;
    };
    if (auto v = value_of(kAddressVar)) {
      result.address = std::string(*v);
    } else if (auto p = value_of(kPidVar)) {
      pid_t pid = 0;
      auto [end, ec] = std::from_chars(p->data(), p->data() + p->size(), pid);
      if (ec == std::errc() && end == p->data() + p->size() && pid > 0) result.pid = pid;
    }
  }
  return result;
}

// Runs dbus-launch and reads its output, all within `limit`.
std::optional<LaunchOutput> RunDbusLaunch(const std::string& program, std::chrono::milliseconds limit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The daemon inherits these; it must stay killable by SIGTERM.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::string arg0 = "dbus-launch", arg1 = "--sh-syntax";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t child = 0;
  int rc = ::posix_spawn(&child, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto remaining_ms = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1'000'000));
  };
  std::string out;
  bool eof = false;
  while (!eof && out.size() < 65536) {
    int left = remaining_ms();
    if (left == 0) break;
    pollfd p{fds[0], POLLIN, 0};
    int n = ::poll(&p, 1, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buf[4096];
    ssize_t got = ::read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      eof = true;
      break;
    }
    out.append(buf, static_cast<size_t>(got));
  }
  ::close(fds[0]);

  // Reap dbus-launch itself; it exits right after printing.
  bool exited_ok = false, reaped = false;
  while (true) {
    int status = 0;
    pid_t w = ::waitpid(child, &status, WNOHANG);
    if (w == child) {
      reaped = true;
      exited_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      break;
    }
    if (w < 0 && errno != EINTR) break;  // not ours to reap (SIGCHLD ignored)
    if (remaining_ms() == 0) break;
    struct timespec ts {
      0, 5'000'000
    };
    ::nanosleep(&ts, nullptr);
  }
  if (!reaped && ::kill(child, 0) == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }

  LaunchOutput parsed = ParseLaunchOutput(out);
  if (!eof || (reaped && !exited_ok) || parsed.address.empty() || parsed.pid <= 0) {
    if (parsed.pid > 0) {
      // Half a success: a daemon may run that nobody will use.
      ::kill(parsed.pid, SIGTERM);
    }
    return std::nullopt;
  }
  return parsed;
}

void OnTerminatingSignal(int sig, siginfo_t* info, void* context) {
  int saved_errno = errno;
  EndLaunchedBus();
  g_signal_chain.PassOn(sig, info, context);
  errno = saved_errno;
}

// Whether the process is gone: no such process, or only its zombie is left
// (the daemon is not our child, so reaping it is up to its parent).
// Async-signal-safe.
bool Gone(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == pid) return true;  // in case it is ours
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  char path[64] = "/proc/";
  char digits[24];
  int n = 0;
  for (pid_t v = pid; v > 0 && n < 23; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  size_t len = std::strlen(path);
  while (n > 0) path[len++] = digits[--n];
  std::memcpy(path + len, "/stat", 6);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char buf[512];
  ssize_t got = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (got <= 0) return true;
  buf[got] = '\0';
  // "pid (comm) S ...": the state follows the last ')'.
  char* paren = nullptr;
  for (char* c = buf; *c != '\0'; ++c)
    if (*c == ')') paren = c;
  if (paren == nullptr || paren[1] != ' ') return false;
  return paren[2] == 'Z' || paren[2] == 'X';
}

bool WaitGone(pid_t pid, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    if (Gone(pid)) return true;
    struct timespec ts {
      0, 5'000'000
    };
    ::nanosleep(&ts, nullptr);
  }
  return Gone(pid);
}

}  // namespace

std::string EscapeAddressValue(const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                 c == '/' || c == '.' || c == '\\' || c == '*';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      base::AppendHex(out, c, 2);
    }
  }
  return out;
}

base::Result<std::string> SessionBusAddress(const Options& opts) {
  if (auto env = Env(opts, kAddressVar); env && !env->empty() && *env != "autolaunch:") return *env;

  const std::string runtime_dir = opts.runtime_root + "/" + std::to_string(::getuid());
  if (std::string socket = runtime_dir + "/bus"; Exists(socket)) return "unix:path=" + EscapeAddressValue(socket);
  auto from_file = AddressFromSessionFile(runtime_dir + "/dbus-session");
  if (!from_file) return std::unexpected(std::move(from_file.error()));
  if (*from_file) return **from_file;

  if (pid_t pid = g_launched_pid.load(); pid > 0) {
    if (!Gone(pid)) return g_launched_address;
    g_launched_pid.store(0);  // ended by someone else: start another
  }

  auto path_list = Env(opts, "PATH");
  if (!path_list) return base::Fail(kNoAddress);
  auto program = FindOnPath("dbus-launch", *path_list);
  if (!program) return base::Fail(kNoAddress);
  auto launched = RunDbusLaunch(*program, opts.call_timeout);
  if (!launched) return base::Fail(kNoAddress);

  g_owner_pid.store(::getpid());
  g_launched_pid.store(launched->pid);
  g_launched_address = launched->address;
  g_signal_chain.Install(OnTerminatingSignal);
  return g_launched_address;
}

void EndLaunchedBus() {
  if (g_owner_pid.load() != ::getpid()) return;
  pid_t pid = g_launched_pid.exchange(0);
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  if (WaitGone(pid, 400)) return;  // about 2 s
  ::kill(pid, SIGKILL);
  WaitGone(pid, 200);
}

void ForgetLaunchedBus() {
  if (g_launched_pid.load() > 0) return;  // still running
  g_launched_address.clear();
  g_signal_chain.Restore(OnTerminatingSignal);
}

}  // namespace secret::detail
