#include "base/signals.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Two clean-up handlers, each noting that it ran on a pipe to the test.
int g_pipe = -1;
base::SignalChain g_first_chain, g_second_chain;

void First(int sig, siginfo_t* info, void* context) {
  (void)!::write(g_pipe, "1", 1);
  g_first_chain.PassOn(sig, info, context);
}

void Second(int sig, siginfo_t* info, void* context) {
  (void)!::write(g_pipe, "2", 1);
  g_second_chain.PassOn(sig, info, context);
}

void Plain(int) { (void)!::write(g_pipe, "0", 1); }

struct Outcome {
  std::string ran;  // the handlers that ran, in order
  int status = -1;  // the wait status
};

// Runs `body` in a child process, which exits with 0 if it survives it.
Outcome InChild(const std::function<void()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    g_pipe = fds[1];
    struct rlimit no_core {
      0, 0
    };
    ::setrlimit(RLIMIT_CORE, &no_core);
    body();
    ::_exit(0);
  }
  ::close(fds[1]);
  Outcome out;
  char buf[64];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.ran.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, &out.status, 0);
  return out;
}

bool KilledBy(int status, int sig) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }

TEST(SignalChain, EveryTerminatingSignalRunsTheCleanUpAndStillEndsTheProcess) {
  for (int sig : base::kTerminatingSignals) {
    SCOPED_TRACE(sig);
    auto out = InChild([sig] {
      // The default action behind the chain, whatever a sanitizer's runtime
      // put there (it reports SIGSEGV, SIGBUS and SIGFPE itself and exits).
      ::signal(sig, SIG_DFL);
      g_first_chain.Install(First);
      ::raise(sig);
    });
    EXPECT_EQ(out.ran, "1");
    EXPECT_TRUE(KilledBy(out.status, sig)) << out.status;
  }
}

TEST(SignalChain, HandsOnToWhatWasThereBefore) {
  const struct {
    const char* name;
    int sig;
    std::function<void()> setup;
    std::string ran;
    int killed_by;  // 0: the process goes on and exits with 0
  } cases[] = {
      {"the later handler runs first, then the earlier, then the default action", SIGALRM,
       [] {
         g_first_chain.Install(First);
         g_second_chain.Install(Second);
       },
       "21", SIGALRM},
      {"an earlier plain handler runs instead of the default action", SIGHUP,
       [] {
         ::signal(SIGHUP, Plain);
         g_first_chain.Install(First);
       },
       "10", 0},
      {"an ignored signal stays ignored", SIGINT,
       [] {
         ::signal(SIGINT, SIG_IGN);
         g_first_chain.Install(First);
         g_second_chain.Install(Second);
       },
       "", 0},
      {"restored in reverse order: only the earlier is left", SIGTERM,
       [] {
         g_first_chain.Install(First);
         g_second_chain.Install(Second);
         g_second_chain.Restore(Second);
       },
       "1", SIGTERM},
      {"both restored: the default action alone", SIGUSR1,
       [] {
         g_first_chain.Install(First);
         g_second_chain.Install(Second);
         g_second_chain.Restore(Second);
         g_first_chain.Restore(First);
       },
       "", SIGUSR1},
      {"the earlier restored first: the later stays and still hands on", SIGQUIT,
       [] {
         g_first_chain.Install(First);
         g_second_chain.Install(Second);
         g_first_chain.Restore(First);
       },
       "21", SIGQUIT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = InChild([&c] {
      c.setup();
      ::raise(c.sig);
    });
    EXPECT_EQ(out.ran, c.ran);
    if (c.killed_by != 0) {
      EXPECT_TRUE(KilledBy(out.status, c.killed_by)) << out.status;
    } else {
      EXPECT_TRUE(WIFEXITED(out.status) && WEXITSTATUS(out.status) == 0) << out.status;
    }
  }
}

// A clean-up handler over the job-control signals: "s" before it hands a
// stop signal on, "r" once PassOn has returned, "c" for SIGCONT.
base::SignalChain g_job_chain(base::kJobControlSignals);

void Noting(int sig, siginfo_t* info, void* context) {
  bool cont = sig == SIGCONT;
  (void)!::write(g_pipe, cont ? "c" : "s", 1);
  g_job_chain.PassOn(sig, info, context);
  if (!cont) (void)!::write(g_pipe, "r", 1);
}

struct JobOutcome {
  std::string ran;
  std::vector<int> stops;  // the signals that stopped it, in order
  int status = -1;
};

// Runs `body` in a child process, continuing it whenever it stops. The child
// has a process group of its own, whose parent (this process) is outside it
// in the same session: the kernel would drop the stop signals of an
// orphaned group.
JobOutcome InStoppableChild(const std::function<void()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::close(fds[0]);
    g_pipe = fds[1];
    body();
    ::_exit(0);
  }
  ::close(fds[1]);
  JobOutcome out;
  while (::waitpid(pid, &out.status, WUNTRACED) == pid && WIFSTOPPED(out.status)) {
    out.stops.push_back(WSTOPSIG(out.status));
    ::kill(pid, SIGCONT);
  }
  char buf[64];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.ran.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  return out;
}

TEST(SignalChain, StopSignalsStopTheProcessAndTheHandlerIsBackWhenContinued) {
  const struct {
    const char* name;
    int sig;
    std::function<void()> setup;
    std::string ran;
    std::vector<int> stops;
  } cases[] = {
      {"Ctrl-Z", SIGTSTP, [] { g_job_chain.Install(Noting); }, "srcsrc", {SIGTSTP, SIGTSTP}},
      {"reading the terminal from the background",
       SIGTTIN,
       [] { g_job_chain.Install(Noting); },
       "srcsrc",
       {SIGTTIN, SIGTTIN}},
      {"setting the terminal from the background",
       SIGTTOU,
       [] { g_job_chain.Install(Noting); },
       "srcsrc",
       {SIGTTOU, SIGTTOU}},
      {"an ignored stop signal stays ignored",
       SIGTSTP,
       [] {
         ::signal(SIGTSTP, SIG_IGN);
         g_job_chain.Install(Noting);
       },
       "",
       {}},
      {"an earlier plain handler runs instead of the stop",
       SIGTTOU,
       [] {
         ::signal(SIGTTOU, Plain);
         g_job_chain.Install(Noting);
       },
       "s0rs0r",
       {}},
      {"restored: the default action alone",
       SIGTSTP,
       [] {
         g_job_chain.Install(Noting);
         g_job_chain.Restore(Noting);
       },
       "",
       {SIGTSTP, SIGTSTP}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = InStoppableChild([&c] {
      c.setup();
      ::raise(c.sig);
      ::raise(c.sig);
    });
    EXPECT_EQ(out.ran, c.ran);
    EXPECT_EQ(out.stops, c.stops);
    EXPECT_TRUE(WIFEXITED(out.status) && WEXITSTATUS(out.status) == 0) << out.status;
  }
}

}  // namespace
