/*
 * Tests the chain with real signals: a forked child sets up handlers and raises a signal, a pipe
 * brings back which handlers ran, and the wait status tells how the child ended. The chains and
 * the pipe are globals because a signal handler gets no argument for them. Since Install runs in
 * the child only, the test process keeps its own signal actions and the cases don't affect each
 * other.
 */
#include "base/signals.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

// Two clean-up handlers, each noting that it ran on a pipe to the test.
int g_pipe = -1;
base::SignalChain g_first_chain, g_second_chain;

// Writes its mark before PassOn, so the order of the marks is the order of the handlers: with both
// installed, Second writes "2", its PassOn calls First, which writes "1", and the pipe holds "21".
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
    // Some of these signals dump core by default; the limit keeps the child from leaving core
    // files behind.
    struct rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    body();
    ::_exit(0);
  }
  ::close(fds[1]);
  Outcome out;
  char buf[64];
  // Ends when the child is gone: the parent has closed its own write end, so read returns 0 once
  // the child's end closes too.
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
         // Plain was set without SA_SIGINFO, so PassOn calls it through sa_handler. It returns
         // without ending the process, raise returns in turn, and the child exits with 0.
         g_first_chain.Install(First);
       },
       "10", 0},
      {"an ignored signal stays ignored", SIGINT,
       [] {
         ::signal(SIGINT, SIG_IGN);
         // Both calls find SIG_IGN and skip the signal, so neither handler gets to write.
         g_first_chain.Install(First);
         g_second_chain.Install(Second);
       },
       "", 0},
      {"restored in reverse order: only the earlier is left", SIGTERM,
       [] {
         g_first_chain.Install(First);
         g_second_chain.Install(Second);
         // Second is the current handler here, so its saved action, First, comes back.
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
         // The current handler is Second, so this call changes no signal action. First's saved
         // default action also stays in previous_, which is why the signal still goes from Second
         // to First and then ends the process.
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

}  // namespace
