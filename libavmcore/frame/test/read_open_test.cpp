// The readers' one opener: only a regular file is read, and a name that is
// none (a FIFO with no writer above all) is refused at once with a line
// naming it and its kind.
#include "frame/read_open.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame/log.h"
#include "frame/name_trust.h"
#include "testsupport/lease_holder.h"

namespace {

struct Opened {
  int fd = -1;
  int err = 0;
  std::string why;
};

// ReadOpen_Fd on its own thread, waited on for at most two seconds: an open
// that waits (a FIFO opened without O_NONBLOCK) fails the test instead of
// hanging it, and is then let go by a writer opening the FIFO.
Opened OpenBounded(const std::string& path, const std::string& fifo, bool* waited) {
  auto result = std::make_shared<std::promise<Opened>>();
  std::future<Opened> done = result->get_future();
  std::thread t([path, result] {
    Opened o;
    o.fd = ReadOpen_Fd(path.c_str(), &o.why);
    o.err = errno;
    result->set_value(o);
  });
  *waited = done.wait_for(std::chrono::seconds(2)) != std::future_status::ready;
  if (*waited && !fifo.empty()) {
    const int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    done.wait();
    if (w >= 0) close(w);
  }
  t.join();
  return done.get();
}

class ReadOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = "/tmp/read_open_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0) << strerror(errno);
  }
  void TearDown() override {
    if (sock_ >= 0) close(sock_);
    std::filesystem::remove_all(dir_);
  }
  std::string Path(const std::string& name) {
    made_.push_back(name);
    return dir_ + "/" + name;
  }
  std::string dir_;
  std::vector<std::string> made_;
  int sock_ = -1;
};

TEST_F(ReadOpenTest, ARegularFileReadsWholeWithBlockingReads) {
  const std::string path = Path("data.txt");
  const std::string text = "12,34;56\n";
  FILE* w = fopen(path.c_str(), "wb");
  ASSERT_NE(w, nullptr);
  fwrite(text.data(), 1, text.size(), w);
  fclose(w);

  std::string why = "earlier";
  const int fd = ReadOpen_Fd(path.c_str(), &why);
  ASSERT_GE(fd, 0) << strerror(errno);
  EXPECT_EQ(why, "");
  const int flags = fcntl(fd, F_GETFL);
  EXPECT_EQ(flags & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);

  FILE* f = ReadOpen_File(path.c_str(), "rb", &why);
  ASSERT_NE(f, nullptr);
  char buf[64] = {};
  const size_t n = fread(buf, 1, sizeof buf, f);
  fclose(f);
  EXPECT_EQ(std::string(buf, n), text);
}

// Every kind of name that is no regular file, each made in the test's own
// folder: refused at once, errno and the line saying which kind; a missing
// name or a null or empty path is the open's own failure, with no line.
TEST_F(ReadOpenTest, ANameThatIsNoRegularFileIsRefusedAtOnceWithItsKind) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << strerror(errno);
  const std::string link = Path("link");
  ASSERT_EQ(symlink("fifo", link.c_str()), 0);
  const std::string socketPath = Path("socket");
  sock_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
  memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(bind(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << strerror(errno);
  ASSERT_EQ(listen(sock_, 1), 0);
  // The memory device's null node, made here and only ever opened to read.
  const std::string device = Path("device");
  ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << strerror(errno);
  const std::string folder = dir_ + "/folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);

  const struct Case {
    std::string path;
    std::string blocker;  // a FIFO an open may wait on
    int err;
    std::string why;
  } cases[] = {
      {fifo, fifo, EINVAL, fifo + " is a FIFO, not a regular file"},
      {link, fifo, EINVAL, link + " is a FIFO, not a regular file"},
      {socketPath, "", EINVAL, socketPath + " is a socket, not a regular file"},
      {device, "", EINVAL, device + " is a device, not a regular file"},
      {folder, "", EISDIR, folder + " is a folder, not a regular file"},
      {dir_ + "/missing", "", ENOENT, ""},
      {dir_ + "/no-folder/missing", "", ENOENT, ""},
      {"", "", ENOENT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    bool waited = false;
    const Opened o = OpenBounded(c.path, c.blocker, &waited);
    EXPECT_FALSE(waited) << "the open waited";
    EXPECT_EQ(o.fd, -1);
    if (o.fd >= 0) close(o.fd);
    EXPECT_EQ(o.err, c.err) << strerror(o.err);
    EXPECT_EQ(o.why, c.why);
  }
  errno = 0;
  EXPECT_EQ(ReadOpen_Fd(nullptr, nullptr), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(ReadOpen_File(fifo.c_str(), "rb", nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

std::vector<std::string>& LoggedLines() {
  static std::vector<std::string> lines;
  return lines;
}

// A reader with no line of its own gets the opener's line, or the reason
// of another failure, in the log; a missing file logs nothing, as before.
TEST_F(ReadOpenTest, TheLoggedFormSaysEveryFailureButAMissingName) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  LoggedLines().clear();
  const AvmLogSink previous = AvmLog_SetSink([](const char* line) { LoggedLines().push_back(line); });
  EXPECT_EQ(ReadOpen_FileLogged(fifo.c_str(), "r"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ReadOpen_FileLogged((dir_ + "/missing").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(ReadOpen_FileLogged((dir_ + "/no-folder/missing").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // Another failure has no line of the opener's own: its reason is logged.
  const std::string underFifo = fifo + "/x";
  EXPECT_EQ(ReadOpen_FileLogged(underFifo.c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOTDIR);
  AvmLog_SetSink(previous);
  ASSERT_EQ(LoggedLines().size(), 2u);
  EXPECT_EQ(LoggedLines()[0], fifo + " is a FIFO, not a regular file\n");
  EXPECT_EQ(LoggedLines()[1], underFifo + ": " + strerror(ENOTDIR) + "\n");
}

void WriteText(const std::string& path, const std::string& text) {
  FILE* w = fopen(path.c_str(), "wb");
  ASSERT_NE(w, nullptr) << path << ": " << strerror(errno);
  fwrite(text.data(), 1, text.size(), w);
  fclose(w);
}

std::string ReadAll(int fd) {
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

// A path is walked as a writer walks it: another user's link in a folder
// others may write (1777) is refused at a folder part and at the last name,
// with the walk's line; the same links of the caller's are followed.
TEST_F(ReadOpenTest, AnotherUsersLinkWhereOthersMayWriteIsRefusedAtAnyPart) {
  const std::string real = dir_ + "/real";
  ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
  WriteText(real + "/data.txt", "kept\n");
  const std::string shared = dir_ + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(symlink(real.c_str(), (shared + "/part").c_str()), 0);
  ASSERT_EQ(symlink((real + "/data.txt").c_str(), (shared + "/last").c_str()), 0);

  const std::string tail = " is a link of user 4343 in a folder other users may write: only the caller's, root's or "
                           "the folder owner's are followed there";
  const struct Case {
    std::string path;
    std::string link;  // the link the path meets
  } cases[] = {
      {shared + "/part/data.txt", shared + "/part"},
      {shared + "/last", shared + "/last"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(lchown(c.link.c_str(), 0, 0), 0);
    std::string why = "earlier";
    int fd = ReadOpen_Fd(c.path.c_str(), &why);
    ASSERT_GE(fd, 0) << strerror(errno);  // the caller's own link: followed
    EXPECT_EQ(ReadAll(fd), "kept\n");
    EXPECT_EQ(why, "");
    close(fd);

    ASSERT_EQ(lchown(c.link.c_str(), 4343, 4343), 0);
    fd = ReadOpen_Fd(c.path.c_str(), &why);
    EXPECT_EQ(fd, -1);
    if (fd >= 0) close(fd);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(why, c.link + tail);
  }
}

// What the reader's hold puts at the name it looks at, once.
std::string g_staged, g_at;
void PutAtHold(int, const char* base) {
  if (g_staged.empty() || std::filesystem::path(g_at).filename() != base) return;
  if (rename(g_staged.c_str(), g_at.c_str()) == 0) g_staged.clear();
}

// A link put at the last name between the reader's walk and its hold of the
// name is judged as every link, never taken for the kernel's own: another
// user's in a folder others may write (1777, 2775 of a group) is refused
// with its owner named, whether it names a stored file outside the folder
// or a process's removed file (/proc/PID/fd/N), as root and as a user; the
// caller's own is followed, through a second link too where that hop is
// trusted. Each read runs in a child of the caller's user.
TEST_F(ReadOpenTest, ALinkPutAtTheLastNameAtTheHoldIsJudgedAsEveryLink) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links to other users";
  constexpr uid_t kUser = 4343, kOther = 4242;
  constexpr gid_t kGroup = 5000;
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::string mine = dir_ + "/mine", shared = dir_ + "/shared", staging = dir_ + "/staging";
  const std::string staged = staging + "/link", name = shared + "/data.txt";
  const struct Case {
    const char* what;
    mode_t folder;
    uid_t caller;
    uid_t owner;       // of the link put at the name
    const char* to;    // "gone": the caller's removed file by its process link
    const char* read;  // null: refused
  } cases[] = {
      {"1777, root, another user's link to a file", 01777, 0, kOther, "data.txt", nullptr},
      {"2775, root, another user's link to a removed file", 02775, 0, kOther, "gone", nullptr},
      {"1777, root, another user's link to a removed file", 01777, 0, kOther, "gone", nullptr},
      {"2775, root, another user's link to a file", 02775, 0, kOther, "data.txt", nullptr},
      {"2775, a user, another user's link to a file", 02775, kUser, kOther, "data.txt", nullptr},
      {"1777, a user, another user's link to a removed file", 01777, kUser, kOther, "gone",
       nullptr},
      {"1777, root, the caller's link to a file", 01777, 0, 0, "data.txt", "kept\n"},
      {"1777, root, the caller's link to a second link of its own", 01777, 0, 0, "hop", "kept\n"},
      {"2775, a user, the caller's link to a second link of its own", 02775, kUser, kUser, "hop",
       "kept\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& d : {mine, shared, staging}) {
      std::filesystem::remove_all(d);
      ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    }
    ASSERT_EQ(chown(mine.c_str(), c.caller, c.caller), 0);
    ASSERT_EQ(chown(shared.c_str(), 0, kGroup), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.folder), 0);
    ASSERT_EQ(chmod(staging.c_str(), 0777), 0);
    WriteText(mine + "/data.txt", "kept\n");
    WriteText(mine + "/gone.txt", "removed\n");
    ASSERT_EQ(symlink((mine + "/data.txt").c_str(), (mine + "/hop").c_str()), 0);
    for (const char* f : {"/data.txt", "/gone.txt", "/hop"})
      ASSERT_EQ(lchown((mine + f).c_str(), c.caller, c.caller), 0);
    // The removed file held open here, named by this process's link.
    const int gone = open((mine + "/gone.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(gone, 0);
    ASSERT_EQ(unlink((mine + "/gone.txt").c_str()), 0);
    const std::string to = strcmp(c.to, "gone") == 0
                               ? "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(gone)
                               : mine + "/" + c.to;
    ASSERT_EQ(symlink(to.c_str(), staged.c_str()), 0);
    ASSERT_EQ(lchown(staged.c_str(), c.owner, c.owner), 0);
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    if (child < 0) close(gone);
    ASSERT_GE(child, 0);
    if (child == 0) {
      // 3: set-up; 4: never stopped at the hold; 5: not read; 6: read;
      // 7: another errno or line; 8: other bytes.
      alarm(20);
      const gid_t groups[] = {kGroup};
      if (c.caller != 0 &&
          (setgroups(1, groups) != 0 || setresgid(c.caller, c.caller, c.caller) != 0 ||
           setresuid(c.caller, c.caller, c.caller) != 0))
        _exit(3);
      g_staged = staged;
      g_at = name;
      NameTrust_AtLastLookForTests(PutAtHold);
      std::string why;
      const int fd = ReadOpen_Fd(name.c_str(), &why);
      const int err = errno;
      if (!g_staged.empty()) _exit(4);
      if (c.read != nullptr) {
        if (fd < 0) {
          fprintf(stderr, "%s %s\n", strerror(err), why.c_str());
          _exit(5);
        }
        _exit(ReadAll(fd) == c.read && why.empty() ? 0 : 8);
      }
      if (fd >= 0) _exit(6);
      const std::string line =
          name + " is a link of user " + std::to_string(kOther) +
          " in a folder other users may write: only the caller's, root's or the folder "
          "owner's are followed there";
      if (err != EACCES || why != line) {
        fprintf(stderr, "%s %s\n", strerror(err), why.c_str());
        _exit(7);
      }
      _exit(0);
    }
    int st = 0;
    const pid_t waited = waitpid(child, &st, 0);
    close(gone);
    ASSERT_EQ(waited, child);
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0)
        << "3: set-up, 4: no stop, 5: not read, 6: read, 7: errno or line, 8: bytes";
  }
}

// The first of paths that is a regular file here, or "".
std::string FirstRegular(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    struct stat st;
    if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return p;
  }
  return "";
}

// A file of the kernel's own file systems is no data file, even behind the
// caller's own link; a process's link in /proc to a stored file is that
// file, read, whether its name is still there or removed. The kernel files
// are only ever held, never opened.
TEST_F(ReadOpenTest, AFileOfTheKernelsFileSystemsIsNoDataFileWhateverLeadsThere) {
  const std::string data = Path("data.txt");
  WriteText(data, "stored\n");
  const int mine = open(data.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(mine, 0);
  const std::string removed = Path("removed.txt");
  WriteText(removed, "removed\n");
  const int gone = open(removed.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(gone, 0);
  ASSERT_EQ(unlink(removed.c_str()), 0);

  const std::string proc = FirstRegular({"/proc/version", "/proc/self/stat"});
  const std::string sys = FirstRegular({"/sys/kernel/address_bits", "/sys/kernel/uevent_seqnum", "/sys/power/state"});
  ASSERT_NE(proc, "");
  struct Case {
    std::string path;
    std::string fs;  // "" for a data file that reads back text
    std::string text;
  };
  std::vector<Case> cases = {
      {Path("to-proc"), "proc", ""},
      {proc, "proc", ""},
      {"/proc/self/fd/" + std::to_string(mine), "", "stored\n"},
      {"/proc/self/fd/" + std::to_string(gone), "", "removed\n"},
  };
  ASSERT_EQ(symlink(proc.c_str(), cases[0].path.c_str()), 0);
  if (!sys.empty()) {
    cases.push_back({Path("to-sys"), "sysfs", ""});
    ASSERT_EQ(symlink(sys.c_str(), cases.back().path.c_str()), 0);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string why = "earlier";
    const int fd = ReadOpen_Fd(c.path.c_str(), &why);
    const int err = errno;
    if (c.fs.empty()) {
      ASSERT_GE(fd, 0) << strerror(err) << " " << why;
      EXPECT_EQ(ReadAll(fd), c.text);
      EXPECT_EQ(why, "");
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(err, EINVAL);
      EXPECT_EQ(why, c.path + " is a file of the kernel's " + c.fs + " file system, not a data file");
    }
    if (fd >= 0) close(fd);
  }
  close(mine);
  close(gone);
}

// A file of each control-group file system mounted here (cgroup2 where
// /sys/fs/cgroup or a part of it is one, the older cgroup) is no data file:
// refused from what is held, never opened.
TEST_F(ReadOpenTest, AControlGroupFileIsAKernelFile) {
  FILE* mounts = fopen("/proc/self/mountinfo", "r");
  ASSERT_NE(mounts, nullptr);
  struct Case {
    std::string fs, path;
  };
  std::vector<Case> cases;
  char line[4096];
  while (fgets(line, sizeof line, mounts) != nullptr) {
    // ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [TAGS...] - FSTYPE SOURCE ...
    char point[4096], fs[64];
    const char* dash = strstr(line, " - ");
    if (dash == nullptr || sscanf(line, "%*s %*s %*s %*s %4095s", point) != 1 || sscanf(dash + 3, "%63s", fs) != 1)
      continue;
    const std::string type(fs);
    if (type != "cgroup2" && type != "cgroup") continue;
    bool seen = false;
    for (const Case& c : cases) seen = seen || c.fs == type;
    const std::string file = FirstRegular({std::string(point) + "/cgroup.procs", std::string(point) + "/tasks"});
    if (!seen && !file.empty()) cases.push_back({type, file});
  }
  fclose(mounts);
  bool two = false;
  for (const Case& c : cases) two = two || c.fs == "cgroup2";
  if (!two) GTEST_SKIP() << "no cgroup2 file system mounted here";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string why;
    const int fd = ReadOpen_Fd(c.path.c_str(), &why);
    const int err = errno;
    EXPECT_EQ(fd, -1);
    if (fd >= 0) close(fd);
    EXPECT_EQ(err, EINVAL);
    EXPECT_EQ(why, c.path + " is a file of the kernel's " + c.fs + " file system, not a data file");
  }
}

// True once pid waits in the system call numbered call (or, where its
// system call cannot be read, sleeps); false after ten seconds.
bool WaitsIn(pid_t pid, long call) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    long number = -1;
    char state = 0;
    if (FILE* f = fopen((proc + "/syscall").c_str(), "r")) {
      if (fscanf(f, "%ld", &number) != 1) number = -1;
      fclose(f);
    }
    if (FILE* f = fopen((proc + "/stat").c_str(), "r")) {
      if (fscanf(f, "%*d (%*[^)]) %c", &state) != 1) state = 0;
      fclose(f);
    }
    if (number == call || (number < 0 && state == 'S')) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Another process's write lease on a data file, given up when the kernel
// asks for it (the lease-break signal): the open waits for the break and
// reads the file, as any reader's open would. The holder waits out its
// bound on a clock: stopped and continued while it waits (its wait then
// ends early, EINTR), it still gives the lease up only when asked.
TEST_F(ReadOpenTest, ALeasedFileIsReadOnceItsHolderGivesTheLeaseUp) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "holder stopped and continued" : "holder left alone");
    const std::string path = Path(stopped ? "leased-stopped.txt" : "leased.txt");
    WriteText(path, "leased\n");
    bool held = false;
    const pid_t child = testsupport::LeaseHolder_Start(path, &held);
    if (!held) GTEST_SKIP() << "no write lease can be taken here";
    if (stopped) {
      // Stopped while it waits for the break, then continued.
      int st = 0;
      EXPECT_TRUE(WaitsIn(child, SYS_rt_sigtimedwait));
      ASSERT_EQ(kill(child, SIGSTOP), 0);
      ASSERT_EQ(waitpid(child, &st, WUNTRACED), child);
      EXPECT_TRUE(WIFSTOPPED(st)) << "status " << st;
      ASSERT_EQ(kill(child, SIGCONT), 0);
      if (WIFSTOPPED(st)) {
        ASSERT_EQ(waitpid(child, &st, WCONTINUED), child);
        EXPECT_TRUE(WIFCONTINUED(st)) << "status " << st;
      }
    }
    std::string why;
    const int fd = ReadOpen_Fd(path.c_str(), &why);
    const int err = errno;
    if (fd < 0) kill(child, SIGKILL);
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    ASSERT_GE(fd, 0) << strerror(err) << " " << why;
    EXPECT_EQ(ReadAll(fd), "leased\n");
    close(fd);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
  }
}

}  // namespace
