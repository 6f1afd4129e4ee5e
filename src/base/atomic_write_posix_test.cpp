#include "base/atomic_write.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "support/scratch.h"

namespace base {
namespace {

namespace fs = std::filesystem;

// What the tests save, their write errors prefixed as a caller would.
Result<> Replace(const std::string& path, const std::string& text) {
  return WriteFileAtomically(path, text, {.write_error_prefix = "saving: "});
}

class AtomicWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conf_ = root_ / "conf";
    dots_ = root_ / "dotfiles";
    file_ = conf_ / "config.yaml";
    Reset();
  }
  void TearDown() override {
    if (fs::exists(conf_)) fs::permissions(conf_, fs::perms::owner_all);
    fs::remove_all(root_);
  }
  // Empty conf/ and dotfiles/ below the root, open to every user.
  void Reset() {
    if (fs::exists(conf_)) fs::permissions(conf_, fs::perms::owner_all);
    fs::remove_all(root_);
    for (const fs::path& d : {root_, conf_, dots_}) {
      fs::create_directories(d);
      fs::permissions(d, fs::perms(0755));
    }
  }
  static void Put(const fs::path& p, const std::string& text, mode_t mode) {
    std::ofstream(p, std::ios::binary) << text;
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
  }
  static std::string Read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static struct stat Stat(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st;
  }
  // Every name in both directories, so that a temporary file left behind shows.
  std::set<std::string> Entries() {
    std::set<std::string> names;
    for (const fs::path& d : {conf_, dots_})
      for (const auto& e : fs::directory_iterator(d))
        names.insert(d.filename().string() + "/" + e.path().filename().string());
    return names;
  }

  // qemu's user-mode emulator looks every absolute path up in its library
  // prefix first, "/" included: a walk from the root, part by part, as the
  // writer does for a link's absolute target, finds the prefix's tree, not
  // the machine's. The rules are the same on every architecture; they are
  // tested where no emulator stands between the test and the kernel.
  static bool UnderPathPrefix() {
    struct stat root {
    }, real_root{};
    return ::stat("/", &root) == 0 && ::stat("/dev/..", &real_root) == 0 &&
           (root.st_dev != real_root.st_dev || root.st_ino != real_root.st_ino);
  }

  testsupport::ScratchDir scratch_{"cvl-write-test"};
  const fs::path root_ = scratch_.path();
  fs::path conf_, dots_, file_;
};

mode_t Umask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

const uid_t kNobody = 65534;

TEST_F(AtomicWriteTest, ReplacesKeepingModeOwnerAndLinks) {
  if (UnderPathPrefix()) GTEST_SKIP() << "absolute link targets under an emulator's path prefix";
  struct Case {
    const char* name;
    std::function<void()> make;
    fs::path lands;  // the file that gets the text
    mode_t mode;     // its mode afterwards
    uid_t owner;     // its owner afterwards (only when root)
    std::set<std::string> entries;
  };
  const mode_t fresh = 0644 & ~Umask();
  const uid_t me = ::geteuid();
  const std::vector<Case> cases = {
      {"new file", [] {}, file_, fresh, me, {"conf/config.yaml"}},
      {"private file",
       [&] { Put(file_, "app_key: old\napp_secret: s\n", 0600); },
       file_,
       0600,
       me,
       {"conf/config.yaml"}},
      {"someone else's file",
       [&] {
         Put(file_, "old", 0640);
         if (me == 0) {
           ASSERT_EQ(::chown(file_.c_str(), kNobody, kNobody), 0);
         }
       },
       file_,
       0640,
       me == 0 ? kNobody : me,
       {"conf/config.yaml"}},
      {"chain of relative links",
       [&] {
         Put(dots_ / "real.yaml", "old", 0604);
         fs::create_symlink("real.yaml", dots_ / "middle");
         fs::create_symlink("../dotfiles/middle", file_);
       },
       dots_ / "real.yaml",
       0604,
       me,
       {"conf/config.yaml", "dotfiles/middle", "dotfiles/real.yaml"}},
      {"dangling link",
       [&] { fs::create_symlink(dots_ / "later.yaml", file_); },
       dots_ / "later.yaml",
       fresh,
       me,
       {"conf/config.yaml", "dotfiles/later.yaml"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    c.make();
    const bool link = fs::is_symlink(file_);
    const fs::path link_to = link ? fs::read_symlink(file_) : fs::path();
    const ino_t before = fs::exists(c.lands) ? Stat(c.lands).st_ino : 0;

    ASSERT_TRUE(Replace(file_.string(), "app_key: new\n"));
    EXPECT_EQ(Read(c.lands), "app_key: new\n");
    struct stat after = Stat(c.lands);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    if (me == 0) {
      EXPECT_EQ(after.st_uid, c.owner);
    }
    EXPECT_NE(after.st_ino, before);  // renamed into place, never truncated
    EXPECT_EQ(fs::is_symlink(file_), link);
    if (link) {
      EXPECT_EQ(fs::read_symlink(file_), link_to);
    }
    EXPECT_EQ(Entries(), c.entries);
  }
}

TEST_F(AtomicWriteTest, RefusesWhatIsNoFile) {
  if (UnderPathPrefix()) GTEST_SKIP() << "absolute link targets under an emulator's path prefix";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string error;
  };
  const std::string file = file_.string();
  const Case cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(file_.c_str(), 0644), 0); }, "open " + file + ": not a regular file"},
      {"link to a fifo",
       [&] {
         ASSERT_EQ(::mkfifo((dots_ / "fifo").c_str(), 0644), 0);
         fs::create_symlink("../dotfiles/fifo", file_);
       },
       "open " + file_.parent_path().string() + "/../dotfiles/fifo: not a regular file"},
      {"device", [&] { fs::create_symlink("/dev/null", file_); }, "open /dev/null: not a regular file"},
      {"directory", [&] { fs::create_directory(file_); }, "open " + file + ": is a directory"},
      {"link loop", [&] { fs::create_symlink("config.yaml", file_); },
       "open " + file + ": too many levels of symbolic links"},
      {"link into a missing directory", [&] { fs::create_symlink(dots_ / "gone" / "c.yaml", file_); },
       "open " + (dots_ / "gone" / "c.yaml").string() + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    c.make();
    const std::set<std::string> entries = Entries();
    auto r = Replace(file, "app_key: new\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(Entries(), entries);
  }
}

TEST_F(AtomicWriteTest, FailedWriteKeepsTheOldFile) {
  const std::string old = "app_key: old\nother: 1\n";
  Put(file_, old, 0600);
  const ino_t before = Stat(file_).st_ino;

  // A file size limit cuts the write short after a few bytes.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = {4, saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = Replace(file_.string(), "app_key: " + std::string(100, 'k') + "\n");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "saving: write " + file_.string() + ": file too large");
  EXPECT_EQ(Read(file_), old);
  EXPECT_EQ(Stat(file_).st_ino, before);
  EXPECT_EQ(Entries(), std::set<std::string>{"conf/config.yaml"});
}

// Runs body in a child process and returns what it returned: for what must
// not touch this process (another user, a resource limit, a mount).
std::string InChild(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string said = body();
    (void)!::write(fds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return said;
}

// Turns the (child) process into "nobody" when it is root, as root writes
// anywhere; anyone else stays who they are.
bool BecomeNobody() {
  return ::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0);
}

std::string Said(const base::Result<>& r) { return r ? "ok" : r.error().message; }

// Calls Replace in a child process as a user other than root (to
// whom no directory is closed): "nobody" when we are root, else ourselves.
// Returns "ok" or the error message.
std::string WriteAsNobody(const fs::path& file, const std::string& text) {
  return InChild([&] { return BecomeNobody() ? Said(Replace(file.string(), text)) : "setuid failed"; });
}

TEST_F(AtomicWriteTest, DirectoryWithoutWriteAccess) {
  // No new file can go beside config.yaml: a file we may write is written in
  // place (as before the text went through a temporary file), else the
  // refusal is reported and the file stays as it was.
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    mode_t mode;
    bool ours;
    std::string result;
    std::string text;
  };
  const Case cases[] = {
      {"writable file", 0644, true, "ok", "app_key: new\n"},
      {"read-only file", 0444, false, "open " + file_.string() + ": permission denied", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Put(file_, "old", c.mode);
    if (root && c.ours) {
      ASSERT_EQ(::chown(file_.c_str(), kNobody, kNobody), 0);
    }
    const ino_t before = Stat(file_).st_ino;
    fs::permissions(conf_, fs::perms(0555));
    EXPECT_EQ(WriteAsNobody(file_, "app_key: new\n"), c.result);
    fs::permissions(conf_, fs::perms::owner_all);
    EXPECT_EQ(Read(file_), c.text);
    EXPECT_EQ(Stat(file_).st_ino, before);
    EXPECT_EQ(Stat(file_).st_mode & 07777, c.mode);
    EXPECT_EQ(Entries(), std::set<std::string>{"conf/config.yaml"});
  }
}

TEST_F(AtomicWriteTest, FailedWriteInPlaceKeepsTheOldText) {
  // conf/ takes no new file, so the text goes into config.yaml in place, and
  // the write is cut short: by a full file system (a small one of our own,
  // where we may mount one) or by a file size limit. The old text, every
  // line of it, is put back, and the write's own error is reported.
  const std::string old = "app_key: old\napp_secret: s\nother: 1\n";
  const std::string text = "app_key: " + std::string(20000, 'k') + "\n";
  auto put_old = [&] {
    std::ofstream(file_, std::ios::binary) << old;
    return ::geteuid() != 0 || ::chown(file_.c_str(), kNobody, kNobody) == 0;
  };
  struct Case {
    const char* name;
    std::function<std::string()> prepare;  // in the child: "" or why it can't be done here
    std::string error;
  };
  const Case cases[] = {
      {"full file system",
       [&]() -> std::string {
         if (::geteuid() != 0) return "skipped: mounting needs root";
         // A mount namespace of the child's own: the file system goes with it.
         if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount("tmpfs", conf_.c_str(), "tmpfs", 0, "size=16k,mode=0755") != 0)
           return "skipped: no file system of our own: " + std::string(std::strerror(errno));
         if (!put_old()) return "chown failed";
         std::ofstream fill(conf_ / "fill", std::ios::binary);
         for (int i = 0; i < 64 && fill; ++i) fill << std::string(4096, 'f') << std::flush;
         return "";
       },
       "saving: write " + file_.string() + ": no space left on device"},
      {"file size limit",
       [&]() -> std::string {
         if (!put_old()) return "chown failed";
         std::signal(SIGXFSZ, SIG_IGN);
         struct rlimit small = {4096, RLIM_INFINITY};
         return ::setrlimit(RLIMIT_FSIZE, &small) == 0 ? "" : "setrlimit failed";
       },
       "saving: write " + file_.string() + ": file too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    std::string said = InChild([&] {
      std::string why = c.prepare();
      if (!why.empty()) return why;
      if (::chmod(conf_.c_str(), 0555) != 0 || !BecomeNobody()) return std::string("setup failed");
      std::string result = Said(Replace(file_.string(), text));
      return result + "\n--\n" + Read(file_);
    });
    if (said.starts_with("skipped: ")) {
      std::cerr << c.name << ": " << said << "\n";
      continue;
    }
    EXPECT_EQ(said, c.error + "\n--\n" + old);
  }
}

TEST_F(AtomicWriteTest, OnlyThroughWhatNoOtherUserControls) {
  if (UnderPathPrefix()) GTEST_SKIP() << "absolute link targets under an emulator's path prefix";
  // The writer is "nobody" when we are root, else ourselves. A directory or
  // link of another user, or a directory every user may write to (but for
  // the sticky bit), could send the text to a file of their choosing: the
  // write is refused and that file keeps its text. Ours and root's are fine.
  const bool root = ::geteuid() == 0;
  const uid_t me = root ? kNobody : ::geteuid();
  const uid_t other = 12345;  // a user of no account
  const std::string file = file_.string(), conf = conf_.string();
  const fs::path real = dots_ / "real.yaml";
  const fs::path shared = root_ / "shared", mine = shared / "mine";  // a directory like /tmp, a link in it
  auto own = [](const fs::path& p, uid_t uid, gid_t gid) { ASSERT_EQ(::lchown(p.c_str(), uid, gid), 0) << p; };
  auto mode = [](const fs::path& p, mode_t m) { ASSERT_EQ(::chmod(p.c_str(), m), 0) << p; };
  auto link = [&](const fs::path& to, const fs::path& at, uid_t uid) {
    fs::create_symlink(to, at);
    if (root) own(at, uid, uid);
  };
  // shared/ is root's and open to every user but for the sticky bit; "mine"
  // in it is a link to dotfiles/ of `uid`.
  auto shared_link = [&](uid_t uid) {
    fs::create_directory(shared);
    own(shared, 0, 0);
    mode(shared, 01777);
    link(dots_, mine, uid);
  };
  struct Case {
    const char* name;
    bool needs_root;  // gives things away to other users
    std::function<void()> make;
    fs::path lands;       // the file that gets the text, or keeps "old"
    std::string refusal;  // none: the write goes through
  };
  const Case cases[] = {
      {"another user's directory", true,
       [&] {
         own(conf_, other, other);
         mode(conf_, 0777);
       },
       file_, "open " + file + ": " + conf + " belongs to another user"},
      {"directory every user may write to", false, [&] { mode(conf_, 0777); }, file_,
       "open " + file + ": every user may write to " + conf},
      {"ours, every user may write to it, sticky", false, [&] { mode(conf_, 01777); }, file_, ""},
      {"ours, group-writable", false, [&] { mode(conf_, 0775); }, file_, ""},
      {"root's, group-writable", true,
       [&] {
         own(conf_, 0, me);
         mode(conf_, 0775);
       },
       file_, ""},
      {"our link to our file", false, [&] { link("../dotfiles/real.yaml", file_, me); }, real, ""},
      {"another user's link", true,
       [&] {
         mode(conf_, 01777);
         link("../dotfiles/real.yaml", file_, other);
       },
       real, "open " + file + ": " + file + " belongs to another user"},
      {"another user's link further on", true,
       [&] {
         mode(dots_, 01777);
         link("real.yaml", dots_ / "middle", other);
         link("../dotfiles/middle", file_, me);
       },
       real, "open " + file + ": " + conf + "/../dotfiles/middle belongs to another user"},
      {"link into a directory every user may write to", false,
       [&] {
         mode(dots_, 0777);
         link("../dotfiles/real.yaml", file_, me);
       },
       real, "open " + file + ": every user may write to " + conf + "/../dotfiles"},
      {"link into another user's directory", true,
       [&] {
         own(dots_, other, other);
         mode(dots_, 0777);
         link("../dotfiles/real.yaml", file_, me);
       },
       real, "open " + file + ": " + conf + "/../dotfiles belongs to another user"},
      {"our link for the directory", false,
       [&] {
         fs::remove(conf_);
         link("dotfiles", conf_, me);
       },
       dots_ / "config.yaml", ""},
      {"another user's link for the directory", true,
       [&] {
         fs::remove(conf_);
         link("dotfiles", conf_, other);
       },
       dots_ / "config.yaml", "open " + file + ": " + conf + " belongs to another user"},
      {"our link for the directory, ending in a slash", false,
       [&] {
         fs::remove(conf_);
         link("dotfiles/", conf_, me);
       },
       dots_ / "config.yaml", ""},
      {"our link through our link in a shared directory", true,
       [&] {
         shared_link(me);
         link(mine / "real.yaml", file_, me);
       },
       real, ""},
      {"our link through another user's link in a shared directory", true,
       [&] {
         shared_link(other);
         link(mine / "real.yaml", file_, me);
       },
       real, "open " + file + ": " + mine.string() + " belongs to another user"},
      {"our link through another user's directory", true,
       [&] {
         fs::create_directory(shared);
         own(shared, other, other);
         link(dots_, shared / "sub", other);
         link(shared / "sub" / "real.yaml", file_, me);
       },
       real, "open " + file + ": " + shared.string() + " belongs to another user"},
      {"our link for the directory to another user's link", true,
       [&] {
         shared_link(other);
         fs::remove(conf_);
         link(mine, conf_, me);
       },
       dots_ / "config.yaml", "open " + file + ": " + mine.string() + " belongs to another user"},
      {"the same, ending in a slash", true,
       [&] {
         shared_link(other);
         fs::remove(conf_);
         link(mine.string() + "/", conf_, me);
       },
       dots_ / "config.yaml", "open " + file + ": " + mine.string() + " belongs to another user"},
      {"our link back through another user's link", true,
       [&] {
         shared_link(other);
         link(mine / ".." / "dotfiles" / "real.yaml", file_, me);
       },
       real, "open " + file + ": " + mine.string() + " belongs to another user"},
      {"our link up through another user's directory", true,
       [&] {
         own(root_, other, other);
         link("../dotfiles/real.yaml", file_, me);
       },
       real, "open " + file + ": " + conf + "/.. belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;
    Reset();
    Put(c.lands, "old", 0644);
    if (root) {
      for (const fs::path& p : {conf_, dots_, c.lands}) own(p, me, me);
    }
    c.make();
    const std::set<std::string> entries = Entries();
    EXPECT_EQ(WriteAsNobody(file_, "app_key: new\n"), c.refusal.empty() ? "ok" : c.refusal);
    EXPECT_EQ(Read(c.lands), c.refusal.empty() ? "app_key: new\n" : "old");
    if (!c.refusal.empty()) {
      EXPECT_EQ(Entries(), entries);
    }
  }
}

}  // namespace
}  // namespace base
