// Names changed between a writer's walk of an output path and its open:
// another user's link put at a missing name there is judged as every link
// (never taken for the kernel's own link to an open file), and a socket put
// at a FIFO is said to be one.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/log.h"
#include "frame/name_trust.h"
#include "frame/whole_file.h"
#include "whole_file_test_support.h"

namespace whole_file_late_link {

namespace fs = std::filesystem;

constexpr uid_t kOther = 4242, kCaller = 4343;
constexpr gid_t kGroup = 5000;

std::vector<std::string>* g_lines = nullptr;
void Capture(const char* line) { g_lines->push_back(line); }

// The hook's part: what it renames to which name, once.
std::string g_staged, g_at;
void PutLinkAfterWalk(int, const char* base) {
  if (g_staged.empty() || fs::path(g_at).filename() != base) return;
  if (rename(g_staged.c_str(), g_at.c_str()) != 0) _exit(5);
  g_staged.clear();
}

bool Become(uid_t uid) {
  const gid_t groups[] = {kGroup};
  return uid == 0 ||
         (setgroups(1, groups) == 0 && setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0);
}

// Where a test puts a name: after the writer's walk, or at its last look
// at the name (after the walk and its late links, before the open).
enum class Stop { kAfterWalk, kAtLastLook };
void StopAt(Stop stop, void (*hook)(int, const char*)) {
  NameTrust_AfterWalkForTests(stop == Stop::kAfterWalk ? hook : nullptr);
  NameTrust_AtLastLookForTests(stop == Stop::kAtLastLook ? hook : nullptr);
}

// Another user's link put at a missing output name in a folder others may
// write (2775 of a group, 1777), while the writer is stopped after its walk
// or at its last look at the name:
// to a regular file of the caller's, or to the caller's own removed file
// through its process link (/proc/self/fd/N, as a link to another
// process's open file would be). Refused with a line naming the link and its
// owner, by the whole-file writer alone and in a set, as root and as a
// user; nothing is written through the link, and the name keeps the link.
TEST_F(WholeFileTest, AnotherUsersLinkPutAtAMissingNameAfterTheWalkIsJudged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give names to other users";
  const fs::path shared = dir_ / "F", staging = dir_ / "staging", mine = dir_ / "mine";
  const fs::path out = shared / "b.bmp", victim = mine / "own.txt", staged = staging / "link";
  const std::string earlier = "the caller's own bytes";
  const struct Case {
    const char* what;
    mode_t folder;
    uid_t caller;
    bool toRemoved;  // the link names the caller's removed file by its process link
    bool inSet;
  } cases[] = {
      {"2775, root, a file", 02775, 0, false, false},
      {"2775, root, a removed file", 02775, 0, true, false},
      {"1777, root, a removed file, a set", 01777, 0, true, true},
      {"1777, a user, a file", 01777, kCaller, false, false},
      {"2775, a user, a removed file", 02775, kCaller, true, false},
      {"2775, a user, a file, a set", 02775, kCaller, false, true},
  };
  for (const Stop stop : {Stop::kAfterWalk, Stop::kAtLastLook})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) +
                   (stop == Stop::kAfterWalk ? ", after the walk" : ", at the last look"));
      for (const fs::path& d : {shared, staging, mine}) {
        fs::remove_all(d);
        MakeFolders(d);
      }
      ASSERT_EQ(chown(shared.c_str(), 0, kGroup), 0);
      ASSERT_EQ(chmod(shared.c_str(), c.folder), 0);
      ASSERT_EQ(chmod(staging.c_str(), 0777), 0);
      ASSERT_EQ(chown(mine.c_str(), c.caller, c.caller), 0);
      std::ofstream(victim) << earlier;
      ASSERT_EQ(chown(victim.c_str(), c.caller, c.caller), 0);
      ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
      // The caller holds its file on this descriptor number in the child.
      constexpr int kHeld = 50;
      const std::string to =
          c.toRemoved ? "/proc/self/fd/" + std::to_string(kHeld) : victim.string();
      ASSERT_EQ(symlink(to.c_str(), staged.c_str()), 0);
      ASSERT_EQ(lchown(staged.c_str(), kOther, kOther), 0);
      const int st = InChild([&] {
        alarm(20);
        if (!Become(c.caller)) _exit(3);
        const int held = open(victim.c_str(), O_RDONLY | O_CLOEXEC);
        if (held < 0 || dup2(held, kHeld) != kHeld) _exit(3);
        if (c.toRemoved && unlink(victim.c_str()) != 0) _exit(3);
        g_staged = staged.string();
        g_at = out.string();
        StopAt(stop, PutLinkAfterWalk);
        std::vector<std::string> lines;
        g_lines = &lines;
        AvmLog_SetSink(Capture);
        const std::string bytes = "a picture";
        errno = 0;
        bool ok;
        if (c.inSet) {
          WholeFileSet set;
          ok = WholeFile_Write(out.c_str(), bytes.data(), bytes.size()) && set.Commit();
        } else {
          ok = WholeFile_Write(out.c_str(), bytes.data(), bytes.size());
        }
        const int err = errno;
        AvmLog_SetSink(nullptr);
        if (!g_staged.empty()) _exit(4);  // never stopped
        if (ok) _exit(6);
        if (err != EACCES) _exit(7);
        std::string now(64, '\0');
        const ssize_t n = pread(kHeld, &now[0], now.size(), 0);
        if (n < 0 || now.substr(0, static_cast<size_t>(n)) != earlier) _exit(8);
        const std::string line =
            out.string() + " is a link of user " + std::to_string(kOther) +
            " in a folder other users may write: only the caller's, root's or the folder "
            "owner's are followed there";
        if (lines.empty() || lines[0].find(line) == std::string::npos) {
          for (const std::string& l : lines) fprintf(stderr, "%s", l.c_str());
          _exit(9);
        }
        _exit(0);
      });
      ASSERT_TRUE(WIFEXITED(st));
      EXPECT_EQ(WEXITSTATUS(st), 0)
          << "3: set-up, 4: no stop, 6: written, 7: another errno, 8: bytes changed, 9: line";
      struct stat s;
      ASSERT_EQ(lstat(out.c_str(), &s), 0);
      EXPECT_TRUE(S_ISLNK(s.st_mode));
      EXPECT_EQ(Entries(shared), std::vector<std::string>{"b.bmp"});
      if (!c.toRemoved) {
        EXPECT_EQ(TextOf(victim), earlier);
      }
    }
}

// The caller's own link put there instead is followed as the walk follows
// it: the file it names is replaced beside it, the link kept.
TEST_F(WholeFileTest, TheCallersOwnLinkPutAtAMissingNameAfterTheWalkIsWrittenThrough) {
  const fs::path shared = dir_ / "F", out = shared / "b.bmp", file = dir_ / "file.bmp", staged = dir_ / "link";
  MakeFolders(shared);
  std::ofstream(file) << "earlier";
  ASSERT_EQ(symlink(file.c_str(), staged.c_str()), 0);
  const int st = InChild([&] {
    alarm(20);
    g_staged = staged.string();
    g_at = out.string();
    NameTrust_AfterWalkForTests(PutLinkAfterWalk);
    const std::string bytes = "a picture";
    const bool ok = WholeFile_Write(out.c_str(), bytes.data(), bytes.size());
    _exit(!g_staged.empty() ? 4 : ok ? 0 : 6);
  });
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  struct stat s;
  ASSERT_EQ(lstat(out.c_str(), &s), 0);
  EXPECT_TRUE(S_ISLNK(s.st_mode));
  EXPECT_EQ(TextOf(file), "a picture");
}

// A link put at a missing name after the walk that leads to a second link
// (a chain of two) is followed where each hop is trusted: the file the
// chain ends at is replaced beside it, both links kept. Another user's
// second hop in a folder open to all refuses the file with its line, and
// the file it names keeps its bytes.
TEST_F(WholeFileTest, ALateLinkToASecondLinkIsFollowedWhereEachHopIsTrusted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  const fs::path shared = dir_ / "F", open = dir_ / "open", out = shared / "b.bmp",
                 file = dir_ / "file.bmp";
  const fs::path staged = dir_ / "link", hop = open / "hop";
  const struct Case {
    const char* what;
    uid_t hopOwner;
    bool written;
  } cases[] = {{"the caller's second hop", 0, true}, {"another user's second hop", kOther, false}};
  for (const Stop stop : {Stop::kAfterWalk, Stop::kAtLastLook})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) +
                   (stop == Stop::kAfterWalk ? ", after the walk" : ", at the last look"));
      for (const fs::path& d : {shared, open}) {
        fs::remove_all(d);
        MakeFolders(d);
      }
      ASSERT_EQ(chmod(open.c_str(), 01777), 0);
      fs::remove(staged);
      std::ofstream(file) << "earlier";
      ASSERT_EQ(symlink(file.c_str(), hop.c_str()), 0);
      ASSERT_EQ(lchown(hop.c_str(), c.hopOwner, c.hopOwner), 0);
      ASSERT_EQ(symlink(hop.c_str(), staged.c_str()), 0);
      const int st = InChild([&] {
        alarm(20);
        g_staged = staged.string();
        g_at = out.string();
        StopAt(stop, PutLinkAfterWalk);
        std::string why;
        const std::string bytes = "a picture";
        bool ok;
        {
          WholeFile f(out.c_str(), "wb", &why);
          ok = f.file() != nullptr &&
               f.Finish(fwrite(bytes.data(), 1, bytes.size(), f.file()) == bytes.size());
        }
        if (!g_staged.empty()) _exit(4);
        if (ok != c.written) _exit(6);
        const std::string line =
            hop.string() + " is a link of user " + std::to_string(kOther) +
            " in a folder other users may write: only the caller's, root's or the folder "
            "owner's are followed there";
        if (!c.written && why != line) {
          fprintf(stderr, "%s\n", why.c_str());
          _exit(9);
        }
        _exit(0);
      });
      ASSERT_TRUE(WIFEXITED(st));
      EXPECT_EQ(WEXITSTATUS(st), 0) << "4: no stop, 6: written or not as expected, 9: line";
      struct stat s;
      ASSERT_EQ(lstat(out.c_str(), &s), 0);
      EXPECT_TRUE(S_ISLNK(s.st_mode));
      ASSERT_EQ(lstat(hop.c_str(), &s), 0);
      EXPECT_TRUE(S_ISLNK(s.st_mode));
      EXPECT_EQ(TextOf(file), c.written ? "a picture" : "earlier");
    }
}

// A FIFO turned into a socket between its judging and its open refuses the
// open as a FIFO with no reader would: said as a socket.
void FifoToSocket(int dir, const char* base) {
  if (unlinkat(dir, base, 0) != 0) _exit(5);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", g_at.c_str());
  if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(5);
}

TEST_F(WholeFileTest, ASocketPutAtAFifoBeforeItsOpenIsSaidToBeASocket) {
  const fs::path out = dir_ / "pipe";
  ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
  const int reader = open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int st = InChild([&] {
    alarm(20);
    g_at = out.string();
    NameTrust_BeforeOpenForTests(FifoToSocket);
    std::string why;
    WholeFile f(out.c_str(), "wb", &why);
    if (f.file() != nullptr) _exit(6);
    if (why != out.string() + " is a socket, which takes no file") {
      fprintf(stderr, "%s\n", why.c_str());
      _exit(9);
    }
    _exit(0);
  });
  close(reader);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "6: opened, 9: line";
}

}  // namespace whole_file_late_link
