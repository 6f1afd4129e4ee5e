// The echo guard on a real terminal (a pseudo-terminal of the test's own).
#include "base/console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/io.h"

namespace base {
namespace {

// Made in the background, where the terminal still has the shell's line
// editor settings (no canonical mode, no CR-to-LF), the guard must take the
// settings of the moment it gets the terminal: the user's Enter then ends
// the line as usual once the job is brought to the foreground.
TEST(EchoOff, TakesTheSettingsOfTheForeground) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave_name = ptsname(master);
  int result[2], go[2];
  ASSERT_EQ(pipe(result), 0);
  ASSERT_EQ(pipe(go), 0);

  pid_t session = fork();
  ASSERT_GE(session, 0);
  if (session == 0) {
    // A session on the terminal, like a shell's: its own group is the
    // foreground one at first.
    setsid();
    int tty = open(slave_name.c_str(), O_RDWR);
    if (tty < 0) _exit(10);
    struct termios editing {};
    tcgetattr(tty, &editing);
    struct termios cooked = editing;
    editing.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    editing.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    tcsetattr(tty, TCSANOW, &editing);
    signal(SIGTTOU, SIG_IGN);

    pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);  // a job in the background
      Source in = FdSource(tty, "/dev/tty");
      std::string line;
      {
        EchoOff hidden(in);
        char buf[64];
        ssize_t n = read(tty, buf, sizeof buf);  // stops the job until it is in the foreground
        if (n > 0) line.assign(buf, static_cast<size_t>(n));
      }
      (void)!write(result[1], line.data(), line.size());
      _exit(0);
    }
    setpgid(job, job);
    int status = 0;
    if (waitpid(job, &status, WUNTRACED) != job || !WIFSTOPPED(status)) _exit(11);
    // The shell puts its settings back and brings the job to the foreground.
    tcsetattr(tty, TCSANOW, &cooked);
    tcsetpgrp(tty, job);
    kill(job, SIGCONT);
    (void)!write(go[1], "g", 1);
    if (waitpid(job, &status, 0) != job) _exit(12);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 13);
  }
  close(result[1]);
  close(go[1]);
  // The user types once the job has the terminal and has hidden the echo.
  char byte;
  ASSERT_EQ(read(go[0], &byte, 1), 1);
  for (struct termios now{}; tcgetattr(master, &now) == 0 && (now.c_lflag & ECHO);) usleep(1000);
  ASSERT_EQ(write(master, "ab\r", 3), 3);
  std::string got;
  char buf[64];
  for (ssize_t n; (n = read(result[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  int status = 0;
  ASSERT_EQ(waitpid(session, &status, 0), session);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(got, "ab\n");
  close(result[0]);
  close(go[0]);
  close(master);
}

}  // namespace
}  // namespace base
