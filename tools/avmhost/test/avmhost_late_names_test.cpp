// Names as other users of a shared folder leave them: a member's picture
// over the owner's group file stays in the group; another user's link put
// at a missing output name, or a folder part swapped, between the run's
// walk of the path and its act is judged as every link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/avmhost/test/host_runner.h"
#include "tools/avmsample/sample_rig.h"

namespace avmhost_late_names {

namespace fs = std::filesystem;

constexpr uid_t kLateOwner = 4242, kLateMember = 4343;
constexpr gid_t kLateGroup = 5000;

std::string LateTextOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The words that run avmhost as uid with own group gid and, where group is
// not 0, that group besides (root: none).
std::string LateAs(uid_t uid, gid_t gid, gid_t group) {
  if (uid == 0) return "";
  return "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(gid) +
         (group != 0 ? " --groups=" + std::to_string(group) : std::string(" --clear-groups")) + " ";
}

// Runs `avmhost args` in cwd as LateAs says, bounded: the exit status and
// both streams in *text.
int LateRun(const std::string& cwd, const std::string& as, const std::string& args, const fs::path& log,
            std::string* text) {
  const std::string cmd = "cd '" + cwd + "' && timeout -k 5 300 " + as + AVMHOST_BINARY + " " + args + " > '" +
                          log.string() + "' 2>&1";
  const int st = std::system(cmd.c_str());
  *text = LateTextOf(log);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class AvmhostLateNames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::temp_directory_path() / ("avmhost_late_" + std::to_string(getpid())));
    fs::create_directories(*root_);
    ok_ = geteuid() == 0 && std::system("command -v setpriv > /dev/null 2>&1") == 0 &&
          chmod(root_->c_str(), 0755) == 0 && WriteSampleRig(*root_ / "rig");
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
  }
  static fs::path Fresh(const std::string& name, uid_t uid, gid_t gid, mode_t mode) {
    const fs::path w = *root_ / name;
    fs::remove_all(w);
    fs::create_directories(w);
    if (chown(w.c_str(), uid, gid) != 0 || chmod(w.c_str(), mode) != 0) return fs::path();
    return w;
  }
  // A fresh copy of the sample data in w that every user may read and
  // write (the library writes there), whatever the umask.
  static std::string Data(const fs::path& w, const std::string& name = "data") {
    const fs::path d = w / name;
    fs::remove_all(d);
    fs::copy(*root_ / "rig", d, fs::copy_options::recursive);
    if (std::system(("chmod -R a+rwX '" + d.string() + "'").c_str()) != 0) return std::string();
    return d.string();
  }
  static fs::path* root_;
  static bool ok_;
};
fs::path* AvmhostLateNames::root_ = nullptr;
bool AvmhostLateNames::ok_ = false;

// A member of the group (own group 4343, group 5000 besides) writes
// `birdseye --out o/b.bmp` over the owner's 0664 file of the group in the
// owner's 0775 folder: the picture stays in the group with its mode, and
// the owner's next run there writes it again.
TEST_F(AvmhostLateNames, AMembersPictureOverTheOwnersGroupFileStaysInTheGroup) {
  if (!ok_) GTEST_SKIP() << "needs root and setpriv to act as other users";
  const fs::path w = Fresh("group", 0, 0, 0755);
  const fs::path o = w / "o", pic = o / "b.bmp";
  fs::create_directories(o);
  ASSERT_EQ(chown(o.c_str(), kLateOwner, kLateGroup), 0);
  ASSERT_EQ(chmod(o.c_str(), 0775), 0);
  std::ofstream(pic) << "the owner's picture";
  ASSERT_EQ(chown(pic.c_str(), kLateOwner, kLateGroup), 0);
  ASSERT_EQ(chmod(pic.c_str(), 0664), 0);
  std::string text;
  ASSERT_EQ(LateRun(w.string(), LateAs(kLateMember, kLateMember, kLateGroup),
                    "birdseye --data " + Data(w, "d1") + " --out o/b.bmp", *root_ / "log.txt", &text),
            0)
      << text;
  struct stat s;
  ASSERT_EQ(stat(pic.c_str(), &s), 0);
  EXPECT_EQ(s.st_uid, kLateMember);
  EXPECT_EQ(s.st_gid, kLateGroup);
  EXPECT_EQ(s.st_mode & 07777, 0664u);
  ASSERT_EQ(truncate(pic.c_str(), 10), 0);
  EXPECT_EQ(LateRun(w.string(), LateAs(kLateOwner, kLateGroup, 0), "birdseye --data " + Data(w, "d2") + " --out o/b.bmp",
                    *root_ / "log.txt", &text),
            0)
      << text;
  EXPECT_GT(fs::file_size(pic), 100000u) << "the owner's run did not write it again";
}

// The run stopped after its walk of `--out F/b.bmp` (the name missing), or
// at a last look at the name (the check's before the work, the writer's),
// another user's link is put there, in a 2775 group folder and a 1777 one,
// as root and as a member: to a file of the caller's, or to a removed file
// the test holds open, by its process link. The run is refused with the
// line naming the link and its owner; nothing is written through it and
// the name keeps the link.
TEST_F(AvmhostLateNames, AnotherUsersLinkPutAtAMissingOutputAfterTheWalkIsRefused) {
  if (!ok_) GTEST_SKIP() << "needs root and setpriv to act as other users";
  const struct Case {
    const char* what;
    mode_t folder;
    uid_t caller;
    bool toRemoved;
  } cases[] = {
      {"2775, root, a file", 02775, 0, false},
      {"1777, root, a removed file", 01777, 0, true},
      {"2775, a member, a file", 02775, kLateMember, false},
      {"1777, a user, a file", 01777, kLateMember, false},
      {"2775, root, a removed file", 02775, 0, true},
      {"1777, a user, a removed file", 01777, kLateMember, true},
  };
  const std::string secret = "the caller's own file, not to be written";
  const struct Stop {
    const char* variable;
    const char* skip;  // the looks at b.bmp passed first
    bool afterWork;    // the writer's stop, not the check's
  } stops[] = {{"AVMHOST_STOP_AFTER_WALK", "0", true},
               {"AVMHOST_STOP_AT_LAST_LOOK", "0", false},
               {"AVMHOST_STOP_AT_LAST_LOOK", "1", true}};
  for (const Stop& stop : stops)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + stop.variable + " past " + stop.skip);
      const fs::path w = Fresh("late", c.caller, c.caller, 0755);
      ASSERT_FALSE(w.empty());
      const fs::path shared = w / "F", out = shared / "b.bmp", victim = w / "own.txt",
                     log = *root_ / "log.txt";
      fs::create_directories(shared);
      ASSERT_EQ(chown(shared.c_str(), 0, kLateGroup), 0);
      ASSERT_EQ(chmod(shared.c_str(), c.folder), 0);
      std::ofstream(victim) << secret;
      ASSERT_EQ(chown(victim.c_str(), c.caller, c.caller), 0);
      ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
      int held = -1;
      std::string to = victim.string();
      if (c.toRemoved) {
        held = open(victim.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(unlink(victim.c_str()), 0);
        to = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(held);
      }
      const std::string as =
          std::string("AVMHOST_STOP_AT_LAST_LOOK_OF=b.bmp AVMHOST_STOP_AT_LAST_LOOK_SKIP=") + stop.skip + " " +
          (c.caller == 0 ? "" : LateAs(c.caller, c.caller, kLateGroup) + "sh -c 'exec \"$@\"'");
      StoppedRun run(w.string(), "birdseye --data " + Data(w) + " --out F/b.bmp", log.string(), as,
                     stop.variable);
      ASSERT_TRUE(run.Stopped()) << LateTextOf(log);
      ASSERT_EQ(symlink(to.c_str(), out.c_str()), 0);
      ASSERT_EQ(lchown(out.c_str(), kLateOwner, kLateOwner), 0);
      EXPECT_EQ(run.Finish(), 1);
      const std::string text = LateTextOf(log);
      EXPECT_NE(text.find("F/b.bmp is a link of user " + std::to_string(kLateOwner) +
                          " in a folder other users may write: only the caller's, root's or the "
                          "folder owner's are followed there"),
                std::string::npos)
          << text;
      EXPECT_EQ(text.find("written: "), std::string::npos) << text;
      EXPECT_EQ(text.find("bird's-eye picture: ") != std::string::npos, stop.afterWork) << text;
      if (c.toRemoved) {
        std::string now(128, '\0');
        const ssize_t n = pread(held, &now[0], now.size(), 0);
        close(held);
        EXPECT_EQ(now.substr(0, n > 0 ? static_cast<size_t>(n) : 0), secret);
      } else {
        EXPECT_EQ(LateTextOf(victim), secret);
      }
      struct stat s;
      ASSERT_EQ(lstat(out.c_str(), &s), 0);
      EXPECT_TRUE(S_ISLNK(s.st_mode));
    }
}

// An output folder to be made: the run stopped after its walk to the new
// folder's name, the caller's folder on the way is swapped for another
// user's link to a folder elsewhere. The folder is made in the folder the
// walk held, and the pictures, written by their full names, meet the link
// and are refused: nothing is made elsewhere.
TEST_F(AvmhostLateNames, AnOutputFolderPartSwappedAfterTheWalkIsNeverFollowed) {
  if (!ok_) GTEST_SKIP() << "needs root and setpriv to act as other users";
  const fs::path w = Fresh("swapped", 0, 0, 0755);
  const fs::path shared = w / "S", mine = shared / "p", elsewhere = w / "elsewhere", log = *root_ / "log.txt";
  fs::create_directories(mine);
  fs::create_directories(elsewhere);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(chmod(mine.c_str(), 0755), 0);
  ASSERT_EQ(chmod(elsewhere.c_str(), 0755), 0);
  StoppedRun run(w.string(), "views --data " + Data(w) + " --out S/p/new", log.string(), "",
                 "AVMHOST_STOP_AFTER_WALK");
  ASSERT_TRUE(run.Stopped()) << LateTextOf(log);
  fs::rename(mine, shared / "was");
  fs::create_directory_symlink(elsewhere, mine);
  ASSERT_EQ(lchown(mine.c_str(), kLateOwner, kLateOwner), 0);
  EXPECT_EQ(run.Finish(), 1);
  const std::string text = LateTextOf(log);
  EXPECT_NE(text.find("S/p is a link of user " + std::to_string(kLateOwner) +
                      " in a folder other users may write: only the caller's, root's or the folder owner's are "
                      "followed there"),
            std::string::npos)
      << text;
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "made through the link";
}

// A FIFO output with a reader, turned into a socket between its look and
// its open at the check: refused before any work as a socket, not as a FIFO
// with no reader.
TEST_F(AvmhostLateNames, AFifoTurnedIntoASocketAtTheCheckIsSaidToBeASocket) {
  if (!ok_) GTEST_SKIP() << "needs root and setpriv to act as other users";
  const fs::path w = Fresh("socket", 0, 0, 0755);
  const fs::path out = w / "pipe", log = *root_ / "log.txt";
  ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
  FifoReader reader(out.string());
  ASSERT_TRUE(reader.ok());
  StoppedRun run(w.string(), "birdseye --data " + Data(w) + " --out pipe", log.string(), "",
                 "AVMHOST_STOP_BEFORE_SPECIAL_OPEN");
  ASSERT_TRUE(run.Stopped()) << LateTextOf(log);
  ASSERT_EQ(unlink(out.c_str()), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(out.string().size(), sizeof addr.sun_path);
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", out.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(run.Finish(), 1);
  close(sock);
  EXPECT_EQ(LateTextOf(log), "avmhost: cannot write pipe: it is a socket, which takes no file\n");
}

}  // namespace avmhost_late_names
