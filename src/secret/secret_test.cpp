// Tests of the secret store client against the real gnome-keyring-daemon and
// against tests/support/fake_secret_service.py, each on a private bus that
// the tests start in a temporary directory and end again.

#include "secret/secret.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The collection that the store is expected to use first. Keyring::Start waits until the daemon
// lists it, and the scripted tests compare logged calls and error texts with it.
constexpr char kLogin[] = "/org/freedesktop/secrets/collection/login";
// Expected as the target of Unlock and SearchItems when the service's Collections property can't
// be read or doesn't list the login collection.
constexpr char kAlias[] = "/org/freedesktop/secrets/aliases/default";
constexpr char kNoAddress[] = "dbus: couldn't determine address of session bus";

// --- processes and files -----------------------------------------------------

std::string SupportDir() {
  // A variable that is set but empty counts as unset. The fallback goes up two directories from
  // this source file and down into tests/support; if the compiler was given a relative path, the
  // result is relative too and depends on the working directory.
  if (const char* d = std::getenv("CVL_TEST_SUPPORT"); d != nullptr && *d != '\0') return d;
  return (fs::path(__FILE__).parent_path() / ".." / ".." / "tests" / "support").lexically_normal().string();
}

// A file that can't be opened reads as an empty string, not as an error. MarkedProcesses relies on
// this for processes that vanish while /proc is being read.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream is closed at the end of its statement, so the text is in the file before
// the mode is set. The explicit chmod gives the exact mode whatever the umask is, which the 0755
// dbus-launch script needs in order to run.
void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

class TempDir {
 public:
  // mkdtemp replaces the X characters in place, so the name has to be a writable array and not a
  // pointer to a literal. On failure path_ stays empty, and the destructor then removes nothing.
  TempDir() {
    char name[] = "/tmp/cvl-secret-XXXXXX";
    if (::mkdtemp(name) != nullptr) path_ = name;
  }
  ~TempDir() {
    // With an error_code, a failed removal is not thrown out of the destructor; leftovers are
    // ignored.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A child process in its own process group. It gets SIGKILL when the test
// process dies, and its group is ended when the object goes.
class Process {
 public:
  // Callers fill this by position, as in Run's {argv, env, "", true, "/dev/null"}, so the order of
  // the fields is part of the interface. When output_file is set there is no stdout pipe,
  // stderr_file is ignored, and ReadLine and ReadAll yield nothing.
  struct Launch {
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string output_file;  // stdout and stderr; empty: stdout to us, stderr to stderr_file
    bool stdin_pipe = false;
    std::string stderr_file;  // empty: to ours
  };

  // Null means that a pipe, a file or the fork failed. A program that can't be executed is not
  // reported here: the child exits with 127, which the caller sees later as end of file in
  // ReadLine or as the status from Wait.
  static std::unique_ptr<Process> Start(const Launch& how) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    // O_CLOEXEC keeps the parent's ends out of this program and of others started later. A child
    // that inherited the write end of its own stdin would never see end of file there. dup2 clears
    // the flag on the copies made at 0, 1 and 2.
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
    // The pointer arrays are built before the fork so that the child allocates nothing between
    // fork and execve, which could deadlock if another thread held the allocator's lock. They
    // borrow the strings in `how`, which stay alive throughout, and end with the null pointer that
    // execve requires.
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
      // The death signal only covers a parent that dies after the prctl call. If it died between
      // fork and prctl, the child already has another parent, so getppid differs from the pid
      // noted before the fork and the child leaves by itself.
      if (::getppid() != parent) ::_exit(127);
      if (how.stdin_pipe) {
        ::dup2(in[0], 0);
      } else {
        // Without a pipe the program reads end of file at once, rather than sharing the stdin of
        // the test run.
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
      }
      if (file >= 0) {
        ::dup2(file, 1);
        ::dup2(file, 2);
      } else {
        ::dup2(out[1], 1);
        // With no file given, descriptor 2 is left alone, so the program's messages appear among
        // the test's own.
        if (err_file >= 0) ::dup2(err_file, 2);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    // No Process object exists yet to own the descriptors, so they are closed here one by one; -1
    // marks those that were never opened.
    if (pid < 0) {
      for (int fd : {in[0], in[1], out[0], out[1], file, err_file})
        if (fd >= 0) ::close(fd);
      return nullptr;
    }
    // The constructor is private, so make_unique can't reach it. From here on the object owns the
    // child, and its destructor ends and reaps it.
    auto p = std::unique_ptr<Process>(new Process());
    p->pid_ = pid;
    if (how.stdin_pipe) {
      ::close(in[0]);
      p->in_ = in[1];
    }
    if (file >= 0) ::close(file);
    if (err_file >= 0) ::close(err_file);
    // The parent must give up its copy of the write end. As long as it stayed open, reading out_
    // would never report end of file, and ReadAll would wait out its whole limit even after the
    // program had ended.
    if (out[1] >= 0) {
      ::close(out[1]);
      p->out_ = out[0];
    }
    ::setpgid(pid, pid);  // also here, so a kill of the group can't miss
    return p;
  }

  // The process is stopped and reaped before its pipes are closed, so it gets SIGTERM and a chance
  // to end in order, rather than first running into a closed pipe.
  ~Process() {
    Stop(SIGTERM);
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // This is a single write whose result is dropped, so the input must fit into the pipe at once.
  // The callers pass short texts, such as the 8 bytes of "testpass".
  void Write(const std::string& data) {
    if (in_ >= 0) (void)!::write(in_, data.data(), data.size());
  }
  // Closing is how the program learns that its input is complete. Resetting in_ to -1 makes a
  // second call, a later Write and the destructor skip the closed descriptor, whose number may
  // have been reused by then.
  void CloseStdin() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // The next line of its stdout (without the line break), or nothing at EOF
  // or when `limit` has passed.
  std::optional<std::string> ReadLine(milliseconds limit) {
    // The deadline is fixed once, so `limit` bounds the whole call and not each read; a program
    // that trickles out bytes can't extend it.
    const auto deadline = steady_clock::now() + limit;
    while (true) {
      // Buffered text is served before the pipe is read. If "a\nb\n" arrives in one read, this
      // call returns "a" and leaves "b\n", which the next call returns without polling. Text at
      // end of file without a line break is not returned but stays in the buffer for ReadAll.
      if (size_t nl = buffered_.find('\n'); nl != std::string::npos) {
        std::string line = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        return line;
      }
      if (!Fill(deadline)) return std::nullopt;
    }
  }

  // All of its stdout up to EOF (or `limit`).
  std::string ReadAll(milliseconds limit) {
    const auto deadline = steady_clock::now() + limit;
    while (Fill(deadline)) {
    }
    // This includes what earlier ReadLine calls left over, and leaves the buffer empty. When the
    // limit passes, the caller gets the part read so far with no sign that it is incomplete.
    return std::exchange(buffered_, std::string());
  }

  // Its wait status, once it has ended within `limit`.
  std::optional<int> Wait(milliseconds limit) {
    // waitpid has no time limit of its own, so it is polled every 5 ms without blocking. A child
    // can be reaped only once; the status is therefore kept, and later calls return it without
    // asking the system again.
    const auto deadline = steady_clock::now() + limit;
    while (status_ == std::nullopt) {
      int status = 0;
      pid_t w = ::waitpid(pid_, &status, WNOHANG);
      if (w == pid_) {
        status_ = status;
        break;
      }
      // A negative result means that there is no such child to wait for, so waiting longer is
      // pointless. The clock is looked at after waitpid, so even a zero limit checks the child
      // once.
      if (w < 0 || steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(5ms);
    }
    return status_;
  }

  // Ends its whole process group: `sig`, then SIGKILL after a while.
  void Stop(int sig) {
    // The kill calls negate pid_ to reach the whole group. With 0 that would signal the test's own
    // group, and with -1 it would signal process 1.
    if (pid_ <= 0) return;
    if (status_ != std::nullopt) {
      ::kill(-pid_, SIGKILL);  // whatever of its group is left
      return;
    }
    ::kill(-pid_, sig);
    // The group has 3 seconds to react to `sig`. After that SIGKILL, which can't be caught or
    // ignored, makes the blocking waitpid below come to an end. The last kill catches members of
    // the group that outlived their leader.
    if (Wait(3s) == std::nullopt) {
      ::kill(-pid_, SIGKILL);
      int status = 0;
      if (::waitpid(pid_, &status, 0) == pid_) status_ = status;
    }
    ::kill(-pid_, SIGKILL);
  }

 private:
  Process() = default;

  // Tells the caller whether to go on: true after new bytes were buffered or when a signal
  // interrupted the poll, false at end of file, on an error or when time is up. Returning true
  // without new data is fine because both callers loop and the deadline is absolute.
  bool Fill(steady_clock::time_point deadline) {
    if (out_ < 0) return false;
    // The cast cuts off fractions, so 0.7 ms left becomes 0 and counts as expired. Without the
    // check below, a negative rest would reach poll as an endless timeout.
    auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n <= 0) return n < 0 && errno == EINTR;
    char buf[4096];
    // poll also wakes when the writer has closed its end; read then returns 0, which is how end of
    // file is noticed.
    ssize_t got = ::read(out_, buf, sizeof buf);
    if (got <= 0) return false;
    buffered_.append(buf, static_cast<size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffered_;
  // Empty until the child has been reaped. Stop uses it to tell a leader that is gone from one
  // that it still has to wait for.
  std::optional<int> status_;
};

struct Finished {
  int status = -1;  // the wait status; -1: still running at the limit (then killed)
  std::string out;
};

// Runs a program to its end, feeding it `input`.
Finished Run(std::vector<std::string> argv, std::vector<std::string> env, const std::string& input = "") {
  // stdout comes back through the pipe while stderr is discarded, so Finished::out holds only what
  // the program printed as its result.
  auto p = Process::Start({std::move(argv), std::move(env), "", true, "/dev/null"});
  if (!p) return {};
  p->Write(input);
  p->CloseStdin();
  Finished f;
  // Output is drained before waiting. A program that prints more than the pipe can hold would
  // otherwise block in its write and never end. Each step has its own 30 seconds; a program still
  // running after both is ended when `p` goes.
  f.out = p->ReadAll(30s);
  f.status = p->Wait(30s).value_or(-1);
  return f;
}

// --- buses -----------------------------------------------------------------

// A query of the bus from the test's own side.
class BusProbe {
 public:
  // A failed connection leaves bus_ null, because sd_bus_close_unref returns null. HasOwner then
  // says false and Collections returns an empty list, so callers need no separate check.
  explicit BusProbe(const std::string& address) {
    if (sd_bus_new(&bus_) < 0) return;
    // Marking the connection as a bus client makes sd-bus send the Hello call on start, without
    // which a message bus daemon accepts no other calls.
    if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0) {
      bus_ = sd_bus_close_unref(bus_);
    }
  }
  ~BusProbe() { sd_bus_close_unref(bus_); }
  BusProbe(const BusProbe&) = delete;
  BusProbe& operator=(const BusProbe&) = delete;

  bool HasOwner(const char* name) {
    if (bus_ == nullptr) return false;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int has = 0;
    // An error leaves `has` at 0, so a failed call looks the same as a name without an owner. That
    // suits the only use, polling until the service is there.
    int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", &err, &reply, "s", name);
    if (r >= 0) sd_bus_message_read(reply, "b", &has);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&err);
    return has != 0;
  }

  std::vector<std::string> Collections() {
    std::vector<std::string> out;
    if (bus_ == nullptr) return out;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    char** paths = nullptr;
    if (sd_bus_get_property_strv(bus_, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                 "org.freedesktop.Secret.Service", "Collections", &err, &paths) >= 0) {
      // sd-bus hands over an allocated array of allocated strings. Each string is freed once it
      // has been copied, and the array after the loop.
      for (char** p = paths; p != nullptr && *p != nullptr; ++p) {
        out.emplace_back(*p);
        std::free(*p);
      }
      std::free(paths);
    }
    sd_bus_error_free(&err);
    return out;
  }

 private:
  sd_bus* bus_ = nullptr;
};

// The condition is tried before the clock is looked at, so it is checked at least once, even with
// a zero limit. The limit doesn't interrupt `ready` itself, so a slow check can overrun it.
bool WaitUntil(const std::function<bool()>& ready, milliseconds limit) {
  const auto deadline = steady_clock::now() + limit;
  while (!ready()) {
    if (steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A dbus-daemon of its own, listening on <dir>/bus, with no activatable
// services.
class PrivateBus {
 public:
  // `why` is written only on failure. The file names inside `dir` are fixed, so each directory can
  // hold just one bus.
  static std::unique_ptr<PrivateBus> Start(const TempDir& dir, std::string* why) {
    WriteFile(dir / "bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n"
              "  <type>session</type>\n"
              "  <listen>unix:path=" + (dir / "bus") + "</listen>\n"
              "  <auth>EXTERNAL</auth>\n"
              "  <policy context=\"default\">\n"
              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
              "    <allow eavesdrop=\"true\"/>\n"
              "    <allow own=\"*\"/>\n"
              "  </policy>\n"
              "</busconfig>\n");
    auto bus = std::unique_ptr<PrivateBus>(new PrivateBus());
    // --nofork keeps the daemon a direct child that Process can signal and reap. --print-address
    // writes the address to stdout, so reading that line both supplies the address and shows that
    // the bus is ready.
    bus->daemon_ = Process::Start({{"/usr/bin/dbus-daemon", "--config-file=" + (dir / "bus.conf"), "--nofork",
                                    "--print-address"},
                                   {"PATH=/usr/bin:/bin", "HOME=" + dir.path()},
                                   "",
                                   false,
                                   dir / "bus.log"});
    // One check covers a failed launch, a daemon that ended without printing, and 20 seconds of
    // silence.
    auto line = bus->daemon_ ? bus->daemon_->ReadLine(20s) : std::nullopt;
    if (!line || line->empty()) {
      *why = "dbus-daemon didn't start";
      return nullptr;
    }
    bus->address_ = *line;
    // The bare path is kept beside the address because SearchesInOrder links to the socket file
    // itself, while the address is in D-Bus syntax with a transport prefix.
    bus->socket_ = dir / "bus";
    return bus;
  }

  const std::string& address() const { return address_; }
  const std::string& socket() const { return socket_; }

 private:
  PrivateBus() = default;
  std::unique_ptr<Process> daemon_;
  std::string address_, socket_;
};

// All home and XDG paths lie under `dir`, so the programs don't touch the user's own keyring or
// settings. The bus address must stay the last entry: EndsWithTheProcess removes it with pop_back.
std::vector<std::string> SessionEnv(const TempDir& dir, const std::string& address) {
  return {"PATH=/usr/bin:/bin",
          "HOME=" + (dir / "home"),
          "XDG_RUNTIME_DIR=" + (dir / "run"),
          "XDG_DATA_HOME=" + (dir / "home/data"),
          "XDG_CONFIG_HOME=" + (dir / "home/config"),
          "XDG_CACHE_HOME=" + (dir / "home/cache"),
          "DBUS_SESSION_BUS_ADDRESS=" + address};
}

// Options that find the bus only through the injected variable and never
// look at the machine's runtime directory or PATH.
secret::Options OptionsFor(const std::string& address, const std::string& runtime_root) {
  secret::Options o;
  // The address is captured by value because the function lives on in the returned Options, after
  // the parameter may be gone. Every other variable, PATH included, is reported as unset.
  o.getenv = [address](const std::string& name) -> std::optional<std::string> {
    if (name == "DBUS_SESSION_BUS_ADDRESS") return address;
    return std::nullopt;
  };
  o.runtime_root = runtime_root;
  // Both limits are generous so that a slow machine doesn't fail ordinary tests; tests about
  // waiting lower them to 300 ms.
  o.call_timeout = 20s;
  o.prompt_timeout = 20s;
  return o;
}

// --- the real keyring --------------------------------------------------------

// gnome-keyring-daemon on a private bus, its login keyring unlocked with a
// test password, HOME and XDG directories all in a temporary directory.
class Keyring {
 public:
  static std::unique_ptr<Keyring> Start(std::string* why) {
    auto k = std::unique_ptr<Keyring>(new Keyring());
    // "run" is the daemon's own XDG_RUNTIME_DIR, while "runtime" stays empty and is what Options
    // gives the store as its runtime root. Keeping them apart means that the store can't come upon
    // the daemon's files by searching there.
    for (const char* d : {"home", "run", "runtime"}) fs::create_directories(k->dir_ / d);
    ::chmod((k->dir_ / "run").c_str(), 0700);
    k->bus_ = PrivateBus::Start(k->dir_, why);
    if (!k->bus_) return nullptr;
    k->daemon_ = Process::Start({{"/usr/bin/gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"},
                                 SessionEnv(k->dir_, k->bus_->address()),
                                 k->dir_ / "keyring.log",
                                 true});
    if (!k->daemon_) {
      *why = "gnome-keyring-daemon didn't start";
      return nullptr;
    }
    // The password is sent without a line break, and closing stdin marks its end. This is why the
    // daemon is started with a stdin pipe.
    k->daemon_->Write("testpass");
    k->daemon_->CloseStdin();
    BusProbe probe(k->bus_->address());
    bool up = WaitUntil(
        [&] {
          // Owning the name is not enough, since the login collection may appear later. Both are
          // required before a test runs, and one probe connection serves all the polling.
          if (!probe.HasOwner("org.freedesktop.secrets")) return false;
          auto c = probe.Collections();
          return std::find(c.begin(), c.end(), kLogin) != c.end();
        },
        30s);
    if (!up) {
      *why = "gnome-keyring-daemon didn't offer its login collection: " + ReadFile(k->dir_ / "keyring.log");
      return nullptr;
    }
    return k;
  }

  secret::Options Options() const { return OptionsFor(bus_->address(), dir_ / "runtime"); }

  Finished SecretTool(std::vector<std::string> args, const std::string& input = "") const {
    // The program goes in front of the caller's arguments. It gets the same environment as the
    // daemon, so both meet on the same private bus.
    args.insert(args.begin(), "/usr/bin/secret-tool");
    return Run(std::move(args), SessionEnv(dir_, bus_->address()), input);
  }

 private:
  Keyring() = default;
  TempDir dir_;  // destroyed last
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<Process> daemon_;  // ended first
};

// One daemon serves the whole suite, and items stay stored from test to test. The tests therefore
// use service or user names of their own where a leftover item could change a result.
class KeyringTest : public ::testing::Test {
 protected:
  // The keyring is held by a raw pointer so that TearDownTestSuite decides when it ends, not the
  // destruction of statics. After a failed start it is null, and SetUp fails each test with the
  // reason in why_.
  static void SetUpTestSuite() { keyring_ = Keyring::Start(&why_).release(); }
  static void TearDownTestSuite() {
    // The store lets go of its connection while the bus is still running, before the keyring and
    // its bus are deleted.
    secret::Shutdown();
    delete keyring_;
    keyring_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(keyring_, nullptr) << why_; }

  static Keyring* keyring_;
  static std::string why_;
};
Keyring* KeyringTest::keyring_ = nullptr;
std::string KeyringTest::why_;

// Every case has its own user name, so an item from an earlier case can't pass for a later one.
// The empty text must come back as a present but empty value, not as a missing item, and the long
// one has 4096 + 3 = 4099 bytes.
TEST_F(KeyringTest, SetThenGetReturnsTheSameBytes) {
  const struct {
    const char* user;
    std::string text;
  } cases[] = {
      {"ascii", "s3cr3t-AppKey_0123"},
      {"non-ascii", "ключ 密钥 🔑 ü"},
      {"empty", ""},
      {"one space", " "},
      {"line breaks", "line one\nline two\n"},
      {"quotes", "a='b'; c=\"d\" %s \\n"},
      {"long", std::string(4096, 'x') + "end"},
  };
  const auto opts = keyring_->Options();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    auto set = secret::Set(opts, "cvl-cli-roundtrip", c.user, c.text);
    ASSERT_TRUE(set) << set.error().message;
    auto got = secret::Get(opts, "cvl-cli-roundtrip", c.user);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.text);
  }
}

TEST_F(KeyringTest, SetReplacesTheItem) {
  const auto opts = keyring_->Options();
  ASSERT_TRUE(secret::Set(opts, "cvl-cli-replace", "app_key", "first"));
  ASSERT_TRUE(secret::Set(opts, "cvl-cli-replace", "app_key", "second"));
  auto got = secret::Get(opts, "cvl-cli-replace", "app_key");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "second");

  // secret-tool heads each item with its path in brackets, and neither the label nor the secret
  // contains one, so the number of '[' is the number of items. --all is needed: without it a
  // second, duplicate item wouldn't be listed.
  auto search = keyring_->SecretTool({"search", "--all", "service", "cvl-cli-replace", "username", "app_key"});
  ASSERT_EQ(search.status, 0) << search.out;
  EXPECT_EQ(std::count(search.out.begin(), search.out.end(), '['), 1) << search.out;
}

TEST_F(KeyringTest, MissingItemIsNotFound) {
  auto got = secret::Get(keyring_->Options(), "cvl-cli", "nobody-stored-this");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, secret::kNotFound);
}

TEST_F(KeyringTest, InteroperatesWithSecretTool) {
  const auto opts = keyring_->Options();
  ASSERT_TRUE(secret::Set(opts, "cvl-cli", "app_key", "key-é-1"));
  auto lookup = keyring_->SecretTool({"lookup", "service", "cvl-cli", "username", "app_key"});
  ASSERT_EQ(lookup.status, 0);
  // The comparison can be exact because secret-tool adds a line break only when it prints to a
  // terminal, and here stdout is a pipe.
  EXPECT_EQ(lookup.out, "key-é-1");

  auto search = keyring_->SecretTool({"search", "service", "cvl-cli", "username", "app_key"});
  EXPECT_NE(search.out.find("label = Password for 'app_key' on 'cvl-cli'"), std::string::npos) << search.out;

  // The label "x" differs from the one that Set writes, so the Get below succeeds only if items
  // are found by their service and username attributes and not by label.
  auto store = keyring_->SecretTool({"store", "--label=x", "service", "cvl-cli", "username", "app_secret"}, "sec-ü-2");
  ASSERT_EQ(store.status, 0) << store.out;
  auto got = secret::Get(opts, "cvl-cli", "app_secret");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "sec-ü-2");
}

// --- the scripted peer -------------------------------------------------------

// fake_secret_service.py on a private bus.
class FakePeer {
 public:
  static std::unique_ptr<FakePeer> Start(const std::string& script, std::string* why) {
    auto f = std::unique_ptr<FakePeer>(new FakePeer());
    fs::create_directories(f->dir_ / "runtime");
    f->bus_ = PrivateBus::Start(f->dir_, why);
    if (!f->bus_) return nullptr;
    // The script and an empty call log are in place before the peer is launched with their paths,
    // so Calls can read the log from the start.
    WriteFile(f->dir_ / "script.json", script);
    WriteFile(f->dir_ / "calls.log", "");
    f->peer_ = Process::Start({{"/usr/bin/python3", SupportDir() + "/fake_secret_service.py", f->bus_->address(),
                                f->dir_ / "script.json", f->dir_ / "calls.log"},
                               {"PATH=/usr/bin:/bin", "HOME=" + f->dir_.path(), "PYTHONDONTWRITEBYTECODE=1"},
                               "",
                               false,
                               f->dir_ / "fake.log"});
    auto line = f->peer_ ? f->peer_->ReadLine(20s) : std::nullopt;
    // An empty optional compares unequal to the text, so this covers a failed launch, an early
    // end, a timeout and any other first line. The peer's stderr, kept in fake.log, supplies the
    // reason.
    if (line != "ready") {
      *why = "the fake secret service didn't start: " + ReadFile(f->dir_ / "fake.log");
      return nullptr;
    }
    return f;
  }

  const std::string& address() const { return bus_->address(); }
  const std::string& socket() const { return bus_->socket(); }
  secret::Options Options() const { return OptionsFor(address(), dir_ / "runtime"); }

  // One "<member> <path> <arguments>" line per call received.
  std::vector<std::string> Calls() const {
    std::vector<std::string> lines;
    // The log is read afresh on each call, so the result is a snapshot; a test that expects a late
    // entry has to ask repeatedly.
    std::istringstream in(ReadFile(dir_ / "calls.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  FakePeer() = default;
  TempDir dir_;
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<Process> peer_;
};

std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// The space added to the name keeps "Get" from also matching "GetSecret".
std::vector<std::string> CallsTo(const std::vector<std::string>& calls, const std::string& member) {
  std::vector<std::string> out;
  for (const auto& c : calls)
    if (c.starts_with(member + " ")) out.push_back(c);
  return out;
}

// The object path of a logged call.
std::string PathOf(const std::string& call) {
  // For "Close /a/b []" the first space is at 5, so the path starts at 6; the next space is at 10,
  // and 4 characters give "/a/b". Without a second space the rest of the line is taken.
  size_t a = call.find(' ') + 1;
  return call.substr(a, call.find(' ', a) - a);
}

// This is a fragment without outer braces. Script adds those, so a case that puts another fragment
// in front must end it with a comma.
constexpr char kItemOnFake[] = R"("items": {"/org/freedesktop/secrets/collection/login/7":
    {"attributes": {"service": "cvl-cli", "username": "app_key"}, "secret": "from-the-fake"}})";

std::string Script(const std::string& body) { return "{" + body + "}"; }

// Forgets, when it goes, the connection and a verdict that the store is
// unreachable, so that the next peer starts afresh.
struct ForgetStore {
  // Being a destructor, this also runs when a failed ASSERT leaves the test early, so one failing
  // test doesn't spoil the next with a remembered error.
  ~ForgetStore() { secret::Shutdown(); }
};

TEST(SecretPeer, FollowsTheServiceThroughUnlockPromptsAndErrors) {
  // The fragment is left open on purpose: each case supplies the value for the login path and then
  // the brace that closes "unlock".
  const std::string locked_login = std::string(R"("unlock": {"/org/freedesktop/secrets/collection/login": )");
  const struct {
    const char* name;
    std::string script;
    std::string error;  // empty: Get yields "from-the-fake"
    std::function<void(const std::vector<std::string>&)> check;
    // It stands last so that most cases can leave it out; only the prompt that is never answered
    // shortens it, to keep the test quick.
    milliseconds prompt_limit = 20s;
  } cases[] = {
      {"dismissed unlock prompt",
       locked_login + R"({"unlocked": [], "prompt": {"dismissed": true, "result": []}}}, )" + kItemOnFake,
       "failed to unlock correct collection '/org/freedesktop/secrets/collection/login'",
       [](const auto& calls) { EXPECT_EQ(CallsTo(calls, "Prompt").size(), 1u); }},
      {"prompt never answered",
       locked_login + R"({"unlocked": [], "prompt": {"emit": "never"}}}, )" + kItemOnFake,
       "failed to unlock correct collection '/org/freedesktop/secrets/collection/login'", nullptr, 300ms},
      {"prompt completes after its reply",
       locked_login + R"({"unlocked": [], "prompt": {"result": ["/org/freedesktop/secrets/collection/login"]}}}, )" +
           kItemOnFake,
       "", nullptr},
      {"prompt completes before its reply",
       locked_login +
           R"({"unlocked": [], "prompt": {"emit": "before", "result": ["/org/freedesktop/secrets/collection/login"]}}}, )" +
           kItemOnFake,
       "", nullptr},
      {"the result counts even when flagged dismissed",
       locked_login +
           R"({"unlocked": [], "prompt": {"dismissed": true, "result": ["/org/freedesktop/secrets/collection/login"]}}}, )" +
           kItemOnFake,
       "", nullptr},
      {"another collection unlocked",
       locked_login + R"({"unlocked": ["/org/freedesktop/secrets/collection/other"]}}, )" + kItemOnFake,
       "failed to unlock correct collection '/org/freedesktop/secrets/collection/login'", nullptr},
      {"two collections unlocked",
       locked_login +
           R"({"unlocked": ["/org/freedesktop/secrets/collection/login", "/org/freedesktop/secrets/collection/login"]}}, )" +
           kItemOnFake,
       "failed to unlock correct collection '/org/freedesktop/secrets/collection/login'", nullptr},
      {"unreadable Collections: the default alias, unlocked as any one collection",
       std::string(R"("collections": null,
           "unlock": {"/org/freedesktop/secrets/aliases/default": {"unlocked": ["/org/freedesktop/secrets/collection/x"]}}, )") +
           kItemOnFake,
       "",
       [](const auto& calls) {
         auto unlocks = CallsTo(calls, "Unlock");
         ASSERT_FALSE(unlocks.empty());
         // The logged arguments are one list holding one path, so the match shows that the alias
         // was asked for alone. The peer answers with a different path, which is accepted here,
         // whereas for the login collection another path is an error.
         EXPECT_NE(unlocks[0].find(std::string("[[\"") + kAlias + "\"]]"), std::string::npos) << unlocks[0];
         auto searches = CallsTo(calls, "SearchItems");
         ASSERT_EQ(searches.size(), 1u);
         EXPECT_EQ(PathOf(searches[0]), kAlias);
       }},
      {"Collections without login: the default alias",
       std::string(R"("collections": ["/org/freedesktop/secrets/collection/session"], )") + kItemOnFake, "",
       [](const auto& calls) {
         auto searches = CallsTo(calls, "SearchItems");
         ASSERT_EQ(searches.size(), 1u);
         EXPECT_EQ(PathOf(searches[0]), kAlias);
         // The match is on the logged text, so the order of the two attributes counts as well as
         // their values.
         EXPECT_NE(searches[0].find(R"({"username": "app_key", "service": "cvl-cli"})"), std::string::npos)
             << searches[0];
       }},
      {"error reply with a text",
       std::string(R"("errors": {"SearchItems": ["org.freedesktop.Secret.Error.IsLocked", "the keyring is on fire"]}, )") +
           kItemOnFake,
       "the keyring is on fire", nullptr},
      {"error reply without a text",
       std::string(R"("errors": {"SearchItems": ["org.example.Error.NoText", null]}, )") + kItemOnFake,
       "org.example.Error.NoText", nullptr},
      {"no such item", R"("items": {})", secret::kNotFound, nullptr},
      {"failing GetSecret still closes its session",
       std::string(R"("errors": {"GetSecret": ["org.example.Error.Broken", "cannot read"]}, )") + kItemOnFake,
       "cannot read",
       [](const auto& calls) {
         auto closed = CallsTo(calls, "Close");
         ASSERT_EQ(closed.size(), 1u) << Join(calls);
         auto got = CallsTo(calls, "GetSecret");
         ASSERT_EQ(got.size(), 1u);
         // Close is sent to the session object itself, so its path must reappear as the argument
         // of GetSecret. This shows that the session being closed is the one that was used.
         EXPECT_NE(got[0].find("\"" + PathOf(closed[0]) + "\""), std::string::npos) << Join(calls);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetStore forget;
    std::string why;
    auto peer = FakePeer::Start(Script(c.script), &why);
    ASSERT_NE(peer, nullptr) << why;
    auto opts = peer->Options();
    opts.prompt_timeout = c.prompt_limit;
    auto got = secret::Get(opts, "cvl-cli", "app_key");
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message << "\n" << Join(peer->Calls());
      EXPECT_EQ(*got, "from-the-fake");
    } else {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().message, c.error);
    }
    auto calls = peer->Calls();
    // Holds for every case: a request that failed before it opened a session has 0 of both, and
    // one that opened a session must close it even after an error.
    EXPECT_EQ(CallsTo(calls, "OpenSession").size(), CallsTo(calls, "Close").size()) << Join(calls);
    if (c.check) c.check(calls);
  }
}

TEST(SecretPeer, SetSendsTheItemAndClosesItsSession) {
  const struct {
    const char* name;
    std::string script;
    std::string error;
  } cases[] = {
      {"prompt after CreateItem", R"("create_prompt": {"result": []})", ""},
      {"no prompt", R"("collections": ["/org/freedesktop/secrets/collection/login"])", ""},
      {"collection stays locked",
       R"("unlock": {"/org/freedesktop/secrets/collection/login": {"unlocked": [], "prompt": {"dismissed": true}}})",
       "failed to unlock correct collection '/org/freedesktop/secrets/collection/login'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetStore forget;
    std::string why;
    auto peer = FakePeer::Start(Script(c.script), &why);
    ASSERT_NE(peer, nullptr) << why;
    auto set = secret::Set(peer->Options(), "cvl-cli", "app_key", "t0p-sécret");
    auto calls = peer->Calls();
    auto closed = CallsTo(calls, "Close");
    // Exactly one Close is required even when the collection stays locked, so the store must have
    // opened a session by then and must close it on the failing path too.
    ASSERT_EQ(closed.size(), 1u) << Join(calls);
    if (!c.error.empty()) {
      ASSERT_FALSE(set);
      EXPECT_EQ(set.error().message, c.error);
      // The secret must not be sent to a collection that couldn't be unlocked.
      EXPECT_TRUE(CallsTo(calls, "CreateItem").empty());
      continue;
    }
    ASSERT_TRUE(set) << set.error().message << "\n" << Join(calls);
    auto created = CallsTo(calls, "CreateItem");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(PathOf(created[0]), kLogin);
    // The last part covers the end of the call: the secret as session path, parameters, value and
    // content type, followed by the flag that lets the item replace one with the same attributes.
    // The session must be the one closed later.
    for (const std::string& part : {
             std::string(R"("org.freedesktop.Secret.Item.Label": "Password for 'app_key' on 'cvl-cli'")"),
             std::string(R"("org.freedesktop.Secret.Item.Attributes": {"username": "app_key", "service": "cvl-cli"})"),
             "[\"" + PathOf(closed[0]) + R"(", "", "t0p-sécret", "text/plain; charset=utf8"], true])",
         })
      EXPECT_NE(created[0].find(part), std::string::npos) << part << "\n" << created[0];
    // The name is a char pointer, so it is wrapped in std::string to compare the characters rather
    // than the addresses.
    EXPECT_EQ(CallsTo(calls, "Prompt").size(), c.name == std::string("prompt after CreateItem") ? 1u : 0u);
  }
}

TEST(SecretPeer, SilentPeerFailsWithinTheCallLimit) {
  std::string why;
  auto peer = FakePeer::Start(R"({"silent": true})", &why);
  ASSERT_NE(peer, nullptr) << why;
  auto opts = peer->Options();
  opts.call_timeout = 300ms;
  ForgetStore forget;
  auto got = secret::Get(opts, "cvl-cli", "app_key");
  ASSERT_FALSE(got);
  // The two expected texts differ because the requests begin differently: Get first reads a
  // property, Set first opens a session. Without the Shutdown in between, Set would repeat the
  // remembered error of Get.
  EXPECT_EQ(got.error().message, "dbus: no reply to org.freedesktop.DBus.Properties.Get within 300 ms");
  secret::Shutdown();  // asks the store again
  auto set = secret::Set(opts, "cvl-cli", "app_key", "x");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message, "dbus: no reply to org.freedesktop.Secret.Service.OpenSession within 300 ms");
}

// The members of the logged calls, in order, without the prompts taken away
// (Dismiss is sent without waiting, so it may be logged late).
std::vector<std::string> Members(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls)
    if (!c.starts_with("Dismiss ")) out.push_back(c.substr(0, c.find(' ')));
  return out;
}

// A store that made the process wait out a limit, or kept a collection
// locked after a prompt, is not asked again: every later request fails at
// once with the same error, so a run waits at most one limit.
TEST(SecretPeer, GivesUpOnAStoreThatMadeItWait) {
  const std::string locked_login = std::string(R"("unlock": {"/org/freedesktop/secrets/collection/login": )");
  const std::string not_unlocked = "failed to unlock correct collection '/org/freedesktop/secrets/collection/login'";
  const struct {
    const char* name;
    std::string script;
    std::string error;
    // The list covers all three requests together. It holds the calls of the first one only, so a
    // match proves that the second and third sent nothing to the peer.
    std::vector<std::string> members;  // what the peer received in all
  } cases[] = {
      {"no reply", R"("unanswered": true)", "dbus: no reply to org.freedesktop.DBus.Properties.Get within 300 ms",
       {"Get"}},
      {"prompt dismissed", locked_login + R"({"unlocked": [], "prompt": {"dismissed": true, "result": []}}})",
       not_unlocked, {"Get", "Unlock", "Prompt"}},
      {"prompt not answered", locked_login + R"({"unlocked": [], "prompt": {"emit": "never"}}})", not_unlocked,
       {"Get", "Unlock", "Prompt"}},
      {"no reply once the session is open",
       std::string(R"("unanswered": ["GetSecret", "Close"], )") + kItemOnFake,
       "dbus: no reply to org.freedesktop.Secret.Item.GetSecret within 300 ms",
       {"Get", "Unlock", "SearchItems", "OpenSession", "Unlock", "GetSecret", "Close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetStore forget;
    std::string why;
    auto peer = FakePeer::Start(Script(c.script), &why);
    ASSERT_NE(peer, nullptr) << why;
    auto opts = peer->Options();
    // Both limits are short since most cases run into one of them, and the call limit appears word
    // for word in the expected errors.
    opts.call_timeout = 300ms;
    opts.prompt_timeout = 300ms;
    // What LoadAuth and SaveAuth ask, one after the other.
    auto key = secret::Get(opts, "cvl-cli", "app_key");
    auto sec = secret::Get(opts, "cvl-cli", "app_secret");
    auto set = secret::Set(opts, "cvl-cli", "app_key", "k");
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message, c.error);
    ASSERT_FALSE(sec);
    EXPECT_EQ(sec.error().message, c.error);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message, c.error);
    // The session's Close is still sent.
    WaitUntil([&] { return Members(peer->Calls()).size() >= c.members.size(); }, 5s);
    // The exact comparison catches calls out of order and any that a later request added. The wait
    // above is needed because Close may reach the log after the requests have returned.
    EXPECT_EQ(Members(peer->Calls()), c.members) << Join(peer->Calls());
  }
}

// --- finding the bus ---------------------------------------------------------

TEST(SecretAddress, SearchesInOrder) {
  std::string why;
  auto peer = FakePeer::Start(Script(kItemOnFake), &why);
  ASSERT_NE(peer, nullptr) << why;
  TempDir bin;
  fs::create_directories(bin / "none");
  fs::create_directories(bin / "failing");
  // The script prints a usable-looking address but exits with 1. The case expects the error for no
  // address, so the output of a failed launch must be ignored; trying the address would fail with
  // a different error.
  WriteFile(bin / "failing/dbus-launch", "#!/bin/sh\necho 'DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent'\nexit 1\n",
            0755);

  const std::string bus = "{bus}";  // stands for the fake's address
  // The bogus socket is a plain file that can't be connected to. The first case therefore succeeds
  // only if the variable is used before the socket is considered.
  enum Socket { kNoSocket, kSocket, kBogusSocket };
  const struct {
    const char* name;
    // No value means that the variable is not set at all, an empty string that it is set to
    // nothing. Both must lead on to the next place to look.
    std::optional<std::string> variable;
    Socket socket;
    std::optional<std::string> session_file;
    std::optional<std::string> path;
    bool ok;
  } cases[] = {
      {"the variable comes first", bus, kBogusSocket, "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent\n",
       std::nullopt, true},
      {"autolaunch: is passed over for the socket", "autolaunch:", kSocket, std::nullopt, std::nullopt, true},
      {"empty is passed over; the socket before the file", "", kSocket,
       "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent\n", std::nullopt, true},
      {"the file, line breaks removed", std::nullopt, kNoSocket, "DBUS_SESSION_BUS_ADDRESS=" + bus + "\r\n\n",
       std::nullopt, true},
      {"the file, only when it starts with the variable", std::nullopt, kNoSocket,
       "OTHER=1\nDBUS_SESSION_BUS_ADDRESS=" + bus + "\n", bin / "none", false},
      {"nothing; no dbus-launch on PATH", std::nullopt, kNoSocket, std::nullopt, bin / "none", false},
      {"nothing; dbus-launch fails", "", kNoSocket, "OTHER=1\n", bin / "failing", false},
      {"nothing; no PATH", "autolaunch:", kNoSocket, std::nullopt, std::nullopt, false},
  };
  auto fill = [&](std::string s) {
    if (auto at = s.find(bus); at != std::string::npos) s.replace(at, bus.size(), peer->address());
    return s;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    // The store looks below the runtime root in a directory named after the user id, so for user
    // 1000 the socket is <root>/1000/bus and the file <root>/1000/dbus-session.
    const std::string user_dir = root / std::to_string(::getuid());
    fs::create_directories(user_dir);
    if (c.socket == kSocket) fs::create_symlink(peer->socket(), user_dir + "/bus");
    if (c.socket == kBogusSocket) WriteFile(user_dir + "/bus", "not a socket");
    if (c.session_file) WriteFile(user_dir + "/dbus-session", fill(*c.session_file));

    secret::Options opts;
    opts.runtime_root = root.path();
    opts.call_timeout = 20s;
    // PATH is answered from the case and not from the real environment, so a dbus-launch installed
    // on the machine can't turn an expected failure into a success.
    opts.getenv = [&](const std::string& name) -> std::optional<std::string> {
      if (name == "DBUS_SESSION_BUS_ADDRESS" && c.variable) return fill(*c.variable);
      if (name == "PATH") return c.path;
      return std::nullopt;
    };
    auto got = secret::Get(opts, "cvl-cli", "app_key");
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, "from-the-fake");
    } else {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().message, kNoAddress);
    }
  }
  secret::Shutdown();
}

// --- a bus started with dbus-launch ------------------------------------------

// Live (not zombie) processes named `comm` whose environment holds `mark`.
std::vector<pid_t> MarkedProcesses(const std::string& mark, const std::string& comm) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only the entries of /proc whose names are all digits are processes; the name is the pid.
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::string stat = ReadFile(entry.path().string() + "/stat");
    // The stat line reads "pid (name) state ...", and the name may itself contain a parenthesis,
    // so the last one counts. In "42 (a)b) S 1" it is at 7 and the state at 9. A zombie has
    // already ended and merely awaits reaping, so it is left out.
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z') continue;
    std::string c = ReadFile(entry.path().string() + "/comm");
    if (!c.empty() && c.back() == '\n') c.pop_back();
    // An empty `comm` accepts every name, which Sweep uses to find all that carries the mark.
    if (!comm.empty() && c != comm) continue;
    // The variables are separated by NUL bytes, and one must equal the mark as a whole. Children
    // inherit the mark, so it also finds a bus daemon that has detached from its starter. An
    // environment that can't be read matches nothing.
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

constexpr char kChildMode[] = "CVL_SECRET_TEST_CHILD";
constexpr char kChildRoot[] = "CVL_SECRET_TEST_RUNTIME_ROOT";
constexpr char kChildMark[] = "CVL_SECRET_TEST_MARK";

// The child side of the test below: the test program run again with
// kChildMode set. With no bus to be found, two requests start (one) bus
// through dbus-launch; then the child ends the way its mode says.
class LaunchedBusChild : public ::testing::Environment {
 public:
  // Test environments are set up before the first test, so in a child process no test body ever
  // runs: each mode exits or waits here. In an ordinary run the variable is unset and this returns
  // at once.
  void SetUp() override {
    const char* mode = std::getenv(kChildMode);
    if (mode == nullptr) return;
    // The mark and the runtime root must be set whenever the mode is, since both are used without
    // a null check; EndsWithTheProcess passes all three together.
    const std::string mark = std::string(kChildMark) + "=" + std::getenv(kChildMark);
    secret::Options opts;
    opts.runtime_root = std::getenv(kChildRoot);
    opts.call_timeout = 5s;
    opts.prompt_timeout = 1s;
    (void)secret::Get(opts, "cvl-cli", "app_key");
    (void)secret::Get(opts, "cvl-cli", "app_key");
    std::printf("CHILD launched=%zu\n", MarkedProcesses(mark, "dbus-daemon").size());
    // stdout is a pipe here and so is buffered in full. Neither _exit nor a fatal signal flushes
    // it, so each line has to be pushed out before the child goes on.
    std::fflush(stdout);
    const std::string m = mode;
    if (m == "shutdown") {
      secret::Shutdown();
      std::printf("CHILD after-shutdown=%zu\n", MarkedProcesses(mark, "dbus-daemon").size());
      std::fflush(stdout);
      ::_exit(0);  // no exit handlers: only Shutdown may have ended it
    }
    // Unlike _exit, this runs the exit handlers and the destructors of statics, so the bus must
    // end without an explicit Shutdown.
    if (m == "exit") std::exit(1);
    // Printed only after the bus is up and counted, so a signal sent on reading it can't arrive
    // too early.
    std::printf("CHILD waiting\n");
    std::fflush(stdout);
    while (true) ::pause();
  }
};
// The variable exists for its initialiser, which registers the environment before main runs.
// GoogleTest takes ownership of the object and deletes it.
[[maybe_unused]] ::testing::Environment* const kLaunchedBusChild =
    ::testing::AddGlobalTestEnvironment(new LaunchedBusChild);

TEST(SecretLaunchedBus, EndsWithTheProcess) {
  TempDir dir;
  fs::create_directories(dir / "runtime");
  fs::create_directories(dir / "home");
  char self[4096] = {};
  // readlink doesn't terminate its result, so the buffer starts zeroed and its last byte is never
  // offered.
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);

  const struct {
    const char* mode;
    int signal;  // sent once the child waits; 0: it ends by itself
  } cases[] = {{"shutdown", 0}, {"exit", 0}, {"signal", SIGTERM}, {"signal", SIGINT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.signal));
    // Every process of this run carries the mark; whatever is left of them
    // goes, pass or fail.
    const std::string mark = std::string(kChildMark) + "=" + dir.path() + "/" + std::to_string(&c - cases);
    struct Sweep {
      std::string mark;
      // Declared before `child`, so it runs after that process has been stopped, and it also runs
      // when an ASSERT leaves the loop. The test program doesn't carry the mark itself, so it
      // can't be hit.
      ~Sweep() {
        for (pid_t p : MarkedProcesses(mark, "")) ::kill(p, SIGKILL);
      }
    } sweep{mark};
    const size_t before = MarkedProcesses(mark, "dbus-daemon").size();
    ASSERT_EQ(before, 0u);

    auto env = SessionEnv(dir, "");
    // Relies on SessionEnv putting the address last. PATH stays in place, which lets the child
    // find dbus-launch.
    env.pop_back();  // no DBUS_SESSION_BUS_ADDRESS at all
    env.push_back(std::string(kChildMode) + "=" + c.mode);
    env.push_back(std::string(kChildRoot) + "=" + (dir / "runtime"));
    env.push_back(mark);
    // The filter must match at least one test, because GoogleTest sets up environments only when
    // there is something to run. The matching tests are never reached.
    auto child = Process::Start({{self, "--gtest_filter=SecretAddress.*"}, env});
    ASSERT_NE(child, nullptr);

    std::string seen;
    // Skips GoogleTest's own output and judges the first line that starts with "CHILD ", whether
    // or not it is the wanted one. All lines read are kept for the failure message, and the 60
    // seconds apply to each line anew.
    auto expect_line = [&](const std::string& want) {
      while (auto line = child->ReadLine(60s)) {
        seen += *line + "\n";
        if (line->starts_with("CHILD ")) {
          EXPECT_EQ(*line, want) << seen;
          return;
        }
      }
      ADD_FAILURE() << "no \"" << want << "\" from the child:\n" << seen;
    };
    expect_line("CHILD launched=1");
    if (c.signal != 0) {
      expect_line("CHILD waiting");
      ::kill(child->pid(), c.signal);
    } else if (std::string(c.mode) == "shutdown") {
      expect_line("CHILD after-shutdown=0");
    }
    auto status = child->Wait(60s);
    ASSERT_TRUE(status.has_value());
    if (c.signal != 0) {
      // The child must be seen to die of the signal itself. Cleaning up the bus and then leaving
      // with an ordinary exit code would fail here.
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << "status " << *status;
    }
    // Checked once, right after the child has been reaped and without a grace period, so the bus
    // daemon must be gone by the time the process has ended.
    EXPECT_EQ(MarkedProcesses(mark, "dbus-daemon").size(), before);
  }
}

}  // namespace
