// The placing of a set of files: a run killed at any step is finished by
// the next in the folder, placings into one folder wait for each other, a
// record moves nothing but what its placing made, and what gone runs left
// is swept only in the exact forms runs make.
#include "frame/placing_record.h"
#include "frame/whole_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "frame/log.h"
#include "whole_file_test_support.h"

namespace {

namespace fs = std::filesystem;

// An earlier set of three files in a folder, and a new set that replaces
// them and adds a fourth.
const std::vector<std::string> kEarlierSet = {"a.krv", "b.krv", "c.krv"};
const std::vector<std::string> kNewSet = {"a.krv", "b.krv", "c.krv", "d.krv"};

std::string Content(const std::string& name, char generation) { return name + std::string(500, generation); }

bool WriteSetOf(const fs::path& dir, const std::vector<std::string>& names, char generation) {
  WholeFileSet set;
  for (const std::string& n : names) {
    const std::string c = Content(n, generation);
    if (!WholeFile_Write((dir / n).c_str(), c.data(), c.size())) return false;
  }
  return set.Commit();
}

// Which whole set the folder's visible files are: 'o' the earlier, 'n' the
// new one, '?' anything else (a mix, a file missing or cut).
char SetIn(const fs::path& dir) {
  std::vector<std::string> visible;
  for (const std::string& e : Entries(dir))
    if (e[0] != '.') visible.push_back(e);
  for (const auto& [names, generation] :
       {std::make_pair(kEarlierSet, 'o'), std::make_pair(kNewSet, 'n')}) {
    if (visible != names) continue;
    bool whole = true;
    for (const std::string& n : names) whole = whole && TextOf(dir / n) == Content(n, generation);
    if (whole) return generation;
  }
  return '?';
}

// Whether some process waits for an flock on the folder (a line "->" of
// /proc/locks naming its inode).
bool SomeoneWaitsOnAFlock(const fs::path& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line))
    if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos) return true;
  return false;
}

}  // namespace

// A run killed after any step of a set's placing (a hidden name, an earlier
// file's second name, the record, each rename, each removal) leaves a folder
// that the next reader, or the next writer, sees as the whole earlier set or
// the whole new one: the earlier one until the record is written, the new
// one after; and the next writer leaves no hidden name behind.
TEST_F(WholeFileTest, ASetKilledAtAnyStepOfItsPlacingIsFinishedByTheNext) {
  const struct Mode {
    const char* name;
    bool named;  // no unnamed files here
    bool reader;  // the next one in the folder reads (else it writes)
    mode_t folder = 0755;  // the folder's mode
  } modes[] = {{"unnamed files, then a reader", false, true},
               {"unnamed files, then a writer", false, false},
               {"named temporaries, then a reader", true, true},
               {"named temporaries, then a writer", true, false},
               // Folders its group may write (made under umask 002, or a
               // project folder whose files keep its group).
               {"named temporaries, then a writer, in a folder its group may write", true, false, 0775},
               {"unnamed files, then a writer, in a set-group folder its group may write", false, false, 02775}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    std::string seen;
    for (int step = 1; step < 40; ++step) {
      SCOPED_TRACE(step);
      fs::remove_all(dir_);
      MakeFolders(dir_);
      ASSERT_EQ(chmod(dir_.c_str(), m.folder), 0);
      ASSERT_TRUE(WriteSetOf(dir_, kEarlierSet, 'o'));
      const int st = InChild([&] {
        WholeFile_ForceNamedTemporaries(m.named);
        Placing_KillAfterStep(step);
        _exit(WriteSetOf(dir_, kNewSet, 'n') ? 0 : 3);
      });
      if (WIFEXITED(st)) {
        ASSERT_EQ(WEXITSTATUS(st), 0);
        ASSERT_EQ(SetIn(dir_), 'n');
        break;
      }
      ASSERT_TRUE(WIFSIGNALED(st));
      if (m.reader) {
        Placing_SettleFolderOf((dir_ / "a.krv").c_str());
      } else {
        const std::string other = "other";
        ASSERT_TRUE(WholeFile_Write((dir_ / "e.txt").c_str(), other.data(), other.size()));
        fs::remove(dir_ / "e.txt");
      }
      const char set = SetIn(dir_);
      ASSERT_NE(set, '?') << "a mix after a kill at step " << step;
      seen += set;
      if (!m.reader) {
        std::vector<std::string> all = Entries(dir_);
        EXPECT_EQ(all, set == 'o' ? kEarlierSet : kNewSet) << "left beside the set";
      }
    }
    // Earlier until the record, new from it on; every step was reached.
    EXPECT_EQ(seen.find_first_not_of('o'), seen.find('n')) << seen;
    EXPECT_EQ(seen.find('o', seen.find('n')), std::string::npos) << seen;
    EXPECT_GE(seen.size(), 10u) << seen;
  }
}

// Two placings into one folder never interleave: while one holds the
// folder's lock (another process, or another thread of this one), a set
// waits, then lands whole.
TEST_F(WholeFileTest, ASetWaitsForAnotherPlacingInTheSameFolder) {
  ASSERT_TRUE(WriteSetOf(dir_, kEarlierSet, 'o'));
  ASSERT_FALSE(SomeoneWaitsOnAFlock(dir_)) << "another test's lock in the way";
  const int folder = open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  for (const bool thread : {false, true}) {
    SCOPED_TRACE(thread ? "a thread" : "a process");
    int result = -1;
    pid_t child = -1;
    std::thread other;
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    if (!thread) {
      // Forked before the lock is taken: a child shares its parent's locks.
      fflush(stdout);
      child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        alarm(120);
        char c;
        if (read(go[0], &c, 1) != 1) _exit(4);
        _exit(WriteSetOf(dir_, kNewSet, 'n') ? 0 : 3);
      }
    }
    std::unique_ptr<FolderLock> held(new FolderLock(folder));
    if (thread)
      other = std::thread([&] { result = WriteSetOf(dir_, kNewSet, 'n') ? 0 : 3; });
    else
      ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[0]);
    close(go[1]);
    // Until it waits on the lock, then a little longer: it places nothing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!SomeoneWaitsOnAFlock(dir_) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(SomeoneWaitsOnAFlock(dir_)) << "the set did not wait for the folder's lock";
    EXPECT_EQ(SetIn(dir_), 'o');
    held.reset();
    if (thread) {
      other.join();
    } else {
      int st = 0;
      ASSERT_EQ(waitpid(child, &st, 0), child);
      result = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(SetIn(dir_), 'n');
    fs::remove(dir_ / "d.krv");
    ASSERT_TRUE(WriteSetOf(dir_, kEarlierSet, 'o'));
  }
  close(folder);
}

namespace {

// "INO:SIZE" of a file, as a placing's record knows it.
std::string IdOf(const fs::path& p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return "0:0";
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size);
}

std::vector<std::string>* g_placingLines = nullptr;
void CapturePlacing(const char* line) {
  if (g_placingLines != nullptr) g_placingLines->push_back(line);
}

}  // namespace

// A record is followed only where the caller (or root) wrote it, only over
// names of the forms a placing makes, and each step only over the file the
// placing made or replaced: whatever a record says, nothing outside its
// folder and nothing no placing made is moved, changed or removed. A record
// that is not followed stays with a line naming its folder; one that is
// says so, with its way.
// The same id with another size: the file since changed by its user.
std::string ResizedIdOf(const fs::path& p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return "0:0";
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size + 5);
}

TEST_F(WholeFileTest, APlacingRecordIsFollowedOnlyOverWhatItsPlacingMade) {
  const fs::path f = dir_ / "set", outside = dir_ / "outside";
  const std::string kept = ".avm-kept-1-1", from = ".avm1-1.tmp", sets = ".avmhost-1-1-set";
  // finished: followed to its end, the record gone; left: not followed at
  // all; untold: followed until a name holds a file it can tell neither the
  // placing's nor the earlier one, then left with nothing moved.
  enum Outcome { kFinished, kLeft, kUntold };
  const struct Case {
    const char* name;
    std::function<std::string()> record;
    std::string a;    // a.krv afterwards
    Outcome outcome;
    std::string owner = "";  // "foreign": the record another user's; "open": writable by others; "group": writable
                             // by its group; "member": another member's of the caller's group; "set": the set
                             // folder another user's; octal digits: the folder's mode
    std::function<void()> setup = nullptr;
    std::string x = "outside";  // outside/x.krv afterwards
  } cases[] = {
      {"forward", [&] { return "avm-set 2 forward\nR\t" + from + "\ta.krv\t" + kept + "\t-\t" + IdOf(f / from) + "\t" + IdOf(f / "a.krv") + "\nend\n"; }, "new", kFinished},
      {"back", [&] { return "avm-set 2 back\nR\t" + from + "\ta.krv\t" + kept + "\t-\t" + IdOf(f / from) + "\t" + IdOf(f / "a.krv") + "\nend\n"; }, "old", kFinished},
      {"back, a new name placed", [&] { return "avm-set 2 back\nN\t.avm1-9.tmp\tb.krv\t-\t-\t" + IdOf(f / "b.krv") + "\t-\nend\n"; }, "old", kFinished},
      {"a set folder's file forward", [&] { return "avm-set 2 forward\nN\t" + sets + "/c.krv\tc.krv\t-\t-\t" + IdOf(f / sets / "c.krv") + "\t-\nend\n"; }, "old", kFinished},
      {"forward, form 3", [&] { return "avm-set 3 forward\nR\t" + from + "\ta.krv\t" + kept + "\t-\t" + IdOf(f / from) + "\t" + IdOf(f / "a.krv") + "\t" + IdOf(f / kept) + "\nend\n"; }, "new", kFinished},
      // Sound in form, but the names hold other files than the placing's:
      // nothing of theirs moved, and the record stays for a person.
      {"back over a name the placing did not make", [&] { return "avm-set 2 back\nN\t.avm1-9.tmp\tnotes.txt\t-\t-\t" + IdOf(f / "b.krv") + "\t-\nend\n"; }, "old", kUntold},
      {"back, the new file since changed by its user", [&] { return "avm-set 3 back\nN\t.avm1-9.tmp\tb.krv\t-\t-\t" + ResizedIdOf(f / "b.krv") + "\t-\t-\nend\n"; }, "old", kUntold},
      {"forward over a file it did not replace", [&] { return "avm-set 2 forward\nR\t" + from + "\tnotes.txt\t" + kept + "\t-\t" + IdOf(f / from) + "\t" + IdOf(f / "a.krv") + "\nend\n"; }, "old", kUntold},
      // (Its second name is a hard link of the changed file: it goes, and
      // loses nothing.)
      {"forward over the earlier file since changed", [&] { return "avm-set 3 forward\nR\t" + from + "\ta.krv\t" + kept + "\t-\t" + IdOf(f / from) + "\t" + ResizedIdOf(f / "a.krv") + "\t" + ResizedIdOf(f / kept) + "\nend\n"; }, "old", kFinished},
      {"forward of a hidden name holding another file", [&] { return "avm-set 3 forward\nR\t" + from + "\ta.krv\t" + kept + "\t-\t" + IdOf(f / "b.krv") + "\t" + IdOf(f / "a.krv") + "\t" + IdOf(f / kept) + "\nend\n"; }, "old", kFinished},
      {"forward of a new name that is taken", [&] { return "avm-set 2 forward\nN\t" + from + "\tnotes.txt\t-\t-\t" + IdOf(f / from) + "\t-\nend\n"; }, "old", kFinished},
      {"back, another user's second name over the target", [&] { return "avm-set 3 back\nR\t.avm1-9.tmp\tb.krv\t.avm-kept-1-7\t-\t" + IdOf(f / "b.krv") + "\t" + IdOf(f / "a.krv") + "\t" + IdOf(f / "a.krv") + "\nend\n"; }, "old", kUntold,
       "", [&] { std::ofstream(f / ".avm-kept-1-7") << "theirs"; ASSERT_EQ(lchown((f / ".avm-kept-1-7").c_str(), 4321, 4321), 0); }},
      {"back through a link to a file the placing did not write", [&] { return "avm-set 2 back\nM\t-\tlnk\t-\t.avm1-5.tmp\t1:7\t-\nend\n"; }, "old", kUntold},
      {"forward through a link with no temporary of its own", [&] { return "avm-set 2 forward\nL\t-\tlnk\t" + kept + "\t.avm1-5.tmp\t" + IdOf(f / from) + "\t" + IdOf(outside / "x.krv") + "\nend\n"; }, "old", kUntold},
      {"back through a link, the earlier bytes over the file it leads to", [&] { return "avm-set 2 back\nL\t-\tlnk\t" + kept + "\t.avm1-5.tmp\t" + IdOf(f / from) + "\t" + IdOf(outside / "x.krv") + "\nend\n"; }, "old", kUntold},
      // Through a link: its temporary renamed in only while the file the
      // link leads to is the very one it replaces, and the temporary the
      // one the placing made; else back, the copy of the earlier bytes
      // removed only once they are known to be under the name.
      {"forward through a link, its file since changed", [&] { return "avm-set 3 forward\nL\t-\tlnk\t.avm-kept-1-2\t.avm1-5.tmp\t" + IdOf(outside / ".avm1-5.tmp") + "\t" + ResizedIdOf(outside / "x.krv") + "\t" + IdOf(f / ".avm-kept-1-2") + "\nend\n"; }, "old", kFinished,
       "", [&] { std::ofstream(outside / ".avm1-5.tmp") << "new"; std::ofstream(f / ".avm-kept-1-2") << "outside"; }},
      {"forward through a link, its temporary another file", [&] { return "avm-set 3 forward\nL\t-\tlnk\t.avm-kept-1-2\t.avm1-5.tmp\t" + IdOf(f / "b.krv") + "\t" + IdOf(outside / "x.krv") + "\t" + IdOf(f / ".avm-kept-1-2") + "\nend\n"; }, "old", kFinished,
       "", [&] { std::ofstream(outside / ".avm1-5.tmp") << "new"; std::ofstream(f / ".avm-kept-1-2") << "outside"; }},
      {"forward through a link", [&] { return "avm-set 3 forward\nL\t-\tlnk\t.avm-kept-1-2\t.avm1-5.tmp\t" + IdOf(outside / ".avm1-5.tmp") + "\t" + IdOf(outside / "x.krv") + "\t" + IdOf(f / ".avm-kept-1-2") + "\nend\n"; }, "old", kFinished,
       "", [&] { std::ofstream(outside / ".avm1-5.tmp") << "new"; std::ofstream(f / ".avm-kept-1-2") << "outside"; }, "new"},
      // A link put at a set's name is not the earlier file, even where it
      // leads to it: taking it for the earlier file back would remove the
      // earlier file's only name left, its second one.
      {"back, the name a link to the earlier file's second name", [&] { return "avm-set 3 back\nR\t.avm1-9.tmp\ta.krv\t" + kept + "\t-\t1:3\t" + IdOf(f / kept) + "\t" + IdOf(f / kept) + "\nend\n"; }, "old", kUntold,
       "", [&] { fs::remove(f / "a.krv"); fs::create_symlink(kept, f / "a.krv"); }},
      // Its set folder gone (removed once the placing was finished, the
      // record's own removal lost to a power cut): nothing of it is left to
      // act on, and the record goes.
      {"forward, its set folder gone", [&] { return "avm-set 3 forward\nR\t.avmhost-3-3-set/a.krv\ta.krv\t.avmhost-3-3-set/.kept-a.krv\t-\t" + IdOf(f / "a.krv") + "\t" + IdOf(f / kept) + "\t" + IdOf(f / kept) + "\nend\n"; }, "new", kFinished,
       "", [&] { fs::remove(f / "a.krv"); std::ofstream(f / "a.krv") << "new"; }},
      // Another user's record, or one others may write: left as it is.
      {"another user's record", [&] { return "avm-set 2 back\nN\t.avm1-9.tmp\tb.krv\t-\t-\t" + IdOf(f / "b.krv") + "\t-\nend\n"; }, "old", kLeft, "foreign"},
      {"a record others may write", [&] { return "avm-set 2 back\nN\t.avm1-9.tmp\tb.krv\t-\t-\t" + IdOf(f / "b.krv") + "\t-\nend\n"; }, "old", kLeft, "open"},
      {"a record its group may write", [&] { return "avm-set 3 back\nN\t.avm1-9.tmp\tb.krv\t-\t-\t" + IdOf(f / "b.krv") + "\t-\t-\nend\n"; }, "old", kLeft, "group"},
      {"a record of another member of the caller's group", [&] { return "avm-set 3 back\nN\t.avm1-9.tmp\tb.krv\t-\t-\t" + IdOf(f / "b.krv") + "\t-\t-\nend\n"; }, "old", kLeft, "member"},
      {"another user's record through a link to a file outside", [&] { return "avm-set 2 back\nM\t-\tlnk\t-\t.avm1-5.tmp\t" + IdOf(outside / "x.krv") + "\t-\nend\n"; }, "old", kLeft, "foreign"},
      {"another user's record, the earlier bytes through a link", [&] { return "avm-set 2 back\nL\t-\tlnk\t" + kept + "\t.avm1-5.tmp\t" + IdOf(outside / "x.krv") + "\t" + IdOf(f / "a.krv") + "\nend\n"; }, "old", kLeft, "open"},
      // A folder its group or others may write, with or without the sticky
      // bit, finishes its record as any other of the caller's.
      {"forward in a folder its group may write", [&] { return "avm-set 3 forward\nR\t" + from + "\ta.krv\t" + kept + "\t-\t" + IdOf(f / from) + "\t" + IdOf(f / "a.krv") + "\t" + IdOf(f / kept) + "\nend\n"; }, "new", kFinished, "0775"},
      {"forward in a set-group folder its group may write", [&] { return "avm-set 3 forward\nR\t" + from + "\ta.krv\t" + kept + "\t-\t" + IdOf(f / from) + "\t" + IdOf(f / "a.krv") + "\t" + IdOf(f / kept) + "\nend\n"; }, "new", kFinished, "2775"},
      {"forward in a folder others may write", [&] { return "avm-set 3 forward\nR\t" + from + "\ta.krv\t" + kept + "\t-\t" + IdOf(f / from) + "\t" + IdOf(f / "a.krv") + "\t" + IdOf(f / kept) + "\nend\n"; }, "new", kFinished, "0777"},
      {"forward in a sticky folder others may write", [&] { return "avm-set 3 forward\nR\t" + from + "\ta.krv\t" + kept + "\t-\t" + IdOf(f / from) + "\t" + IdOf(f / "a.krv") + "\t" + IdOf(f / kept) + "\nend\n"; }, "new", kFinished, "1777"},
      {"another user's set folder", [&] { return "avm-set 2 forward\nN\t" + sets + "/c.krv\tc.krv\t-\t-\t" + IdOf(f / sets / "c.krv") + "\t-\nend\n"; }, "old", kLeft, "set"},
      // Names of no placing's form.
      {"a hidden name of no placing's form", [&] { return "avm-set 2 forward\nN\t.n\tc.krv\t-\t-\t" + IdOf(f / ".n") + "\t-\nend\n"; }, "old", kLeft},
      {"a second name of no placing's form", [&] { return "avm-set 2 back\nR\t" + from + "\tnotes.txt\t.avm-kept-notes\t-\t" + IdOf(f / from) + "\t1:1\nend\n"; }, "old", kLeft},
      {"a target in a sub-folder", [&] { return "avm-set 2 back\nN\t.avm1-9.tmp\t.git/config\t-\t-\t" + IdOf(f / ".git" / "config") + "\t-\nend\n"; }, "old", kLeft},
      {"a placing's own name as the target", [&] { return "avm-set 2 back\nN\t.avm1-9.tmp\t" + kept + "\t-\t-\t" + IdOf(f / kept) + "\t-\nend\n"; }, "old", kLeft},
      {"an absolute path", [&] { return "avm-set 2 forward\nN\t" + (outside / "x.krv").string() + "\ta.krv\t-\t-\t1:1\t-\nend\n"; }, "old", kLeft},
      {"a path that climbs out", [&] { return "avm-set 2 forward\nN\t" + sets + "/../../outside/x.krv\tc.krv\t-\t-\t1:1\t-\nend\n"; }, "old", kLeft},
      {"a set folder that is a link", [&] { return "avm-set 2 forward\nN\t.avmhost-2-2-set/x.krv\tc.krv\t-\t-\t" + IdOf(outside / "x.krv") + "\t-\nend\n"; }, "old", kLeft},
      {"cut short", [&] { return "avm-set 2 forward\nN\t" + from + "\tc.krv\t-\t-\t" + IdOf(f / from) + "\t-\n"; }, "old", kLeft},
      {"another version", [&] { return "avm-set 1 forward\nR\t" + from + "\ta.krv\t" + kept + "\nend\n"; }, "old", kLeft},
      {"a form 3 line of the earlier form", [&] { return "avm-set 3 forward\nN\t" + from + "\tc.krv\t-\t-\t" + IdOf(f / from) + "\t-\nend\n"; }, "old", kLeft},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    MakeFolders(f / ".git");
    MakeFolders(f / sets);
    fs::permissions(f / sets, fs::perms::owner_all);
    MakeFolders(outside);
    std::ofstream(outside / "x.krv") << "outside";
    fs::create_symlink("../outside/x.krv", f / "lnk");
    fs::create_directory_symlink("../outside", f / ".avmhost-2-2-set");
    std::ofstream(f / "a.krv") << "old";
    std::ofstream(f / "b.krv") << "b";
    std::ofstream(f / "notes.txt") << "notes";
    std::ofstream(f / ".git" / "config") << "config";
    std::ofstream(f / ".n") << "new";
    std::ofstream(f / sets / "c.krv") << "staged";
    fs::create_hard_link(f / "a.krv", f / kept);
    std::ofstream(f / from) << "new";
    if (c.setup) c.setup();
    std::ofstream(f / ".avm-set") << c.record();
    ASSERT_EQ(chmod((f / ".avm-set").c_str(), 0600), 0);
    if (c.owner == "foreign") {
      ASSERT_EQ(chown((f / ".avm-set").c_str(), 4321, 4321), 0);
    }
    if (c.owner == "open") {
      ASSERT_EQ(chmod((f / ".avm-set").c_str(), 0666), 0);
    }
    if (c.owner == "group") {
      ASSERT_EQ(chmod((f / ".avm-set").c_str(), 0620), 0);
    }
    if (c.owner == "member") {
      ASSERT_EQ(chown((f / ".avm-set").c_str(), 4321, getegid()), 0);
    }
    if (c.owner == "set") {
      ASSERT_EQ(chown((f / sets).c_str(), 4321, 4321), 0);
    }
    if (!c.owner.empty() && c.owner[0] >= '0' && c.owner[0] <= '7') {
      ASSERT_EQ(chmod(f.c_str(), static_cast<mode_t>(std::stoul(c.owner, nullptr, 8))), 0);
    }
    const std::vector<std::string> before = Entries(f);
    std::vector<std::string> lines;
    g_placingLines = &lines;
    const AvmLogSink previous = AvmLog_SetSink(CapturePlacing);
    Placing_SettleFolderOf((f / "a.krv").c_str());
    AvmLog_SetSink(previous);
    g_placingLines = nullptr;
    EXPECT_EQ(TextOf(f / "a.krv"), c.a);
    EXPECT_EQ(TextOf(outside / "x.krv"), c.x);
    EXPECT_EQ(TextOf(f / "notes.txt"), "notes");
    EXPECT_EQ(TextOf(f / ".git" / "config"), "config");
    EXPECT_EQ(fs::exists(f / ".avm-set"), c.outcome != kFinished);
    const std::string name = c.name;
    EXPECT_EQ(fs::exists(f / "b.krv"), name != "back, a new name placed");
    EXPECT_EQ(fs::exists(f / "c.krv"), name == "a set folder's file forward");
    // The second name and the hidden name go with a record that names them
    // and is finished; with one left, every name of the folder stays.
    if (c.outcome == kFinished && c.record().find("\nR\t" + from) != std::string::npos) {
      EXPECT_FALSE(fs::exists(f / kept));
    }
    if (c.outcome == kFinished && c.record().find("\tlnk\t.avm-kept-1-2\t") != std::string::npos) {
      EXPECT_FALSE(fs::exists(f / ".avm-kept-1-2")) << "the copy of the earlier bytes goes with its record";
    }
    // A hidden name goes only while it holds the file the placing made.
    if (c.outcome == kFinished && c.record().find("\nR\t" + from + "\ta.krv") != std::string::npos) {
      EXPECT_EQ(fs::exists(f / from), name == "forward of a hidden name holding another file");
    }
    if (c.outcome != kFinished) {
      EXPECT_EQ(Entries(f), before) << "a record left as it is";
    }
    if (name == "forward through a link, its temporary another file") {
      EXPECT_EQ(Entries(outside), (std::vector<std::string>{".avm1-5.tmp", "x.krv"})) << "not the placing's";
    } else if (c.outcome != kFinished || c.x == "outside") {
      EXPECT_EQ(Entries(outside), std::vector<std::string>{"x.krv"});
    }
    ASSERT_FALSE(lines.empty());
    const std::string way = c.outcome == kLeft ? "is left as it is" : "finishing the placing another run left in";
    EXPECT_NE(lines[0].find(way), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(f.string()), std::string::npos) << lines[0];
    if (c.outcome != kLeft) {
      EXPECT_NE(lines[0].find(c.record().find(" back\n") != std::string::npos ? "(back)" : "(forward)"),
                std::string::npos)
          << lines[0];
    }
    if (c.outcome == kUntold) {
      EXPECT_NE(lines.back().find("is left as it is"), std::string::npos) << lines.back();
    }
  }
}

// A link at an entry's name is followed, to finish the placing through it,
// only where its owner may be trusted in the folder it lies in (the caller,
// root, the folder's owner, or a folder no one else may write), at every
// link on the way: another user's link is taken as leading to a file that
// is not the placing's, and the file it leads to keeps every byte. The
// line names that link and its owner, also one at a folder part of the
// way.
TEST_F(WholeFileTest, AnotherUsersLinkIsNotFollowedWhenFinishing) {
  const fs::path f = dir_ / "out", outside = dir_ / "outside", shared = dir_ / "shared";
  const struct Case {
    const char* name;
    mode_t folder;      // the record's folder
    uid_t folderOwner;  // its owner
    uid_t linkOwner;    // the link at the entry's name
    bool secondHop;     // it leads to another user's link in a shared folder
    bool followed;
    const char* refused = nullptr;  // the link the line names, not followed
    bool folderPart = false;        // the second hop a folder part of the first's path
  } cases[] = {
      {"another user's link in a sticky folder others may write", 01777, 0, 4321, false, false, "out/lnk"},
      {"another user's link in a folder others may write", 0777, 0, 4321, false, false, "out/lnk"},
      {"the caller's link to another user's link in a sticky folder others may write", 0755, 0, 0, true, false,
       "shared/hop"},
      {"the caller's link through another user's link to a folder, in a sticky folder others may write", 0755, 0,
       0, true, false, "shared/hop", true},
      {"the caller's own link in a sticky folder others may write", 01777, 0, 0, false, true},
      {"the folder owner's link in its sticky folder others may write", 01777, 4321, 4321, false, true},
      {"another user's link in a folder no one else may write", 0755, 0, 4321, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    for (const fs::path& d : {f, outside, shared}) MakeFolders(d);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    std::ofstream(outside / "x.krv") << "outside";
    std::ofstream(outside / ".avm1-5.tmp") << "new";
    std::ofstream(f / ".avm-kept-1-2") << "outside";
    if (c.secondHop) {
      fs::create_symlink(c.folderPart ? "../outside" : "../outside/x.krv", shared / "hop");
      ASSERT_EQ(lchown((shared / "hop").c_str(), 4321, 4321), 0);
      fs::create_symlink(c.folderPart ? "../shared/hop/x.krv" : "../shared/hop", f / "lnk");
    } else {
      fs::create_symlink("../outside/x.krv", f / "lnk");
    }
    ASSERT_EQ(lchown((f / "lnk").c_str(), c.linkOwner, c.linkOwner), 0);
    std::ofstream(f / ".avm-set") << "avm-set 3 forward\nL\t-\tlnk\t.avm-kept-1-2\t.avm1-5.tmp\t" +
                                         IdOf(outside / ".avm1-5.tmp") + "\t" + IdOf(outside / "x.krv") + "\t" +
                                         IdOf(f / ".avm-kept-1-2") + "\nend\n";
    ASSERT_EQ(chmod((f / ".avm-set").c_str(), 0600), 0);
    ASSERT_EQ(chown(f.c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(chmod(f.c_str(), c.folder), 0);
    std::vector<std::string> lines;
    g_placingLines = &lines;
    const AvmLogSink previous = AvmLog_SetSink(CapturePlacing);
    Placing_SettleFolderOf((f / "a.krv").c_str());
    AvmLog_SetSink(previous);
    g_placingLines = nullptr;
    EXPECT_EQ(TextOf(outside / "x.krv"), c.followed ? "new" : "outside");
    EXPECT_EQ(fs::exists(outside / ".avm1-5.tmp"), !c.followed);
    EXPECT_EQ(fs::exists(f / ".avm-set"), !c.followed);
    EXPECT_EQ(TextOf(f / ".avm-kept-1-2"), c.followed ? "" : "outside") << "the earlier bytes kept";
    if (!c.followed) {
      ASSERT_FALSE(lines.empty());
      EXPECT_NE(lines.back().find("is left as it is"), std::string::npos) << lines.back();
      EXPECT_NE(lines.back().find("remove the record"), std::string::npos) << lines.back();
      // The link that was not followed, and its owner.
      EXPECT_NE(lines.back().find((dir_ / c.refused).string() + " is a link of user 4321 in a folder other users "
                                  "may write"),
                std::string::npos)
          << lines.back();
    }
    // A new placing through the same link: its temporary is made beside
    // the file the link leads to only where the link may be followed.
    fs::remove(f / ".avm-set");
    fs::remove(outside / ".avm1-5.tmp");
    std::ofstream(f / ".avm7-7.tmp") << "staged";
    const int fd = open(f.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    PlacingEntry e;
    e.to = "lnk";
    int held = -1;
    errno = 0;
    const int staged = Placing_StageThrough(fd, ".avm7-7.tmp", &e, &held);
    const int err = errno;
    EXPECT_EQ(staged >= 0, c.followed);
    if (staged >= 0) {
      EXPECT_EQ(e.kind, 'L');
      EXPECT_TRUE(Placing_RemoveHeld(held, e.through, staged));
      close(staged);
      close(held);
    } else {
      EXPECT_EQ(err, EACCES);
    }
    EXPECT_EQ(Entries(outside), std::vector<std::string>{"x.krv"}) << "nothing left beside the file";
    close(fd);
  }
}

// What a gone run left is swept in a folder others may write as in any
// other, but there another user may put any folder of the caller's under a
// set folder's name: only one no one else may write that holds a run's
// live file goes, and an empty one; a folder of the caller's files stays.
// A run's own set folder goes whatever second names it holds: one of a
// member's earlier file (a run killed once it kept it) goes, the member's
// file staying whole under its name.
TEST_F(WholeFileTest, InAFolderOthersMayWriteOnlyARunsOwnSetFolderIsSwept) {
  const struct Case {
    const char* name;
    mode_t folder;  // the folder swept
    mode_t set;     // the set-form folder in it
    bool live;      // it holds a run's live file
    bool removed;
    uid_t member = 0;  // it holds a second name of this member's file in the folder (0: none)
  } cases[] = {
      {"a run's set folder holding a second name of a member's file, in a project folder", 02775, 0700, true, true,
       4321},
      {"the same, in a folder its group may write", 0775, 0700, true, true, 4321},
      {"the same, in a folder others may write", 0777, 0700, true, true, 4321},
      {"the same, in a folder no one else may write", 0755, 0700, true, true, 4321},
      {"a folder of the caller's without a live file, holding a member's file, in a project folder", 02775, 0700,
       false, false, 4321},
      {"the same, in a folder no one else may write", 0755, 0700, false, false, 4321},
      {"a run's set folder, in a folder its group may write", 0775, 0700, true, true},
      {"a run's set folder, in a folder others may write", 0777, 0700, true, true},
      {"a folder of the caller's put under a set folder's name, its group may write", 0775, 0755, false, false},
      {"a folder of the caller's put under a set folder's name, others may write", 0777, 0755, false, false},
      {"one others may write holding a live file", 0775, 0775, true, false},
      {"the same folder of the caller's where no one else may write", 0755, 0755, false, true},
      {"the same in a sticky folder others may write", 01777, 0755, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    MakeFolders(dir_ / ".avmhost-3-3-set");
    ASSERT_EQ(chmod((dir_ / ".avmhost-3-3-set").c_str(), c.set), 0);
    std::ofstream(dir_ / ".avmhost-3-3-set" / "lut_config.krv") << "kept by its user";
    if (c.live) std::ofstream(dir_ / ".avmhost-3-3-set" / kPlacingLiveName) << "";
    if (c.member != 0) {
      std::ofstream(dir_ / "lut_birdseye.krv") << "the member's";
      ASSERT_EQ(chown((dir_ / "lut_birdseye.krv").c_str(), c.member, c.member), 0);
      fs::create_hard_link(dir_ / "lut_birdseye.krv", dir_ / ".avmhost-3-3-set" / ".kept-lut_birdseye.krv");
    }
    MakeFolders(dir_ / ".avmhost-4-4-set");  // left empty
    ASSERT_EQ(chmod(dir_.c_str(), c.folder), 0);
    const std::string bytes = "new";
    ASSERT_TRUE(WholeFile_Write((dir_ / "a.krv").c_str(), bytes.data(), bytes.size()));
    EXPECT_EQ(fs::exists(dir_ / ".avmhost-3-3-set"), !c.removed);
    EXPECT_FALSE(fs::exists(dir_ / ".avmhost-4-4-set"));
    if (c.member != 0) {
      EXPECT_EQ(TextOf(dir_ / "lut_birdseye.krv"), "the member's");
    }
  }
}

// Another user's record in a folder others may write is never followed,
// and every later set there is refused: the line says whose file it is and
// that its owner's next run there finishes it (removing it would keep the
// mix it stands over), also to a caller who may not read it. A member of a
// project folder (2775) killed mid-placing leaves a mix the other members
// leave as it is; the member's own next run there finishes it.
TEST_F(WholeFileTest, AnotherUsersRecordIsNamedWithItsOwner) {
  constexpr gid_t kGroup = 65534;  // the project folder's group
  const struct Case {
    const char* name;
    mode_t folder;
    uid_t maker;   // the record's owner
    uid_t caller;  // the one whose set is refused
    bool killed;   // the maker's placing killed midway (else a record with no entries)
    const char* owner;
    bool untold = false;  // the maker's put-back met a member's file at a name: left for a person
  } cases[] = {
      {"another user's record in a sticky folder, as root", 01777, 4321, 0, false, "user 4321"},
      {"another user's record in a sticky folder, as a user", 01777, 4321, 65534, false, "user 4321"},
      {"a member's killed placing in a project folder, as root", 02775, 4321, 0, true, "user 4321"},
      {"a member's killed placing in a project folder, as another member", 02775, 4321, 65534, true, "user 4321"},
      {"root's killed placing in a project folder, as a member", 02775, 0, 65534, true, "root"},
      {"root's put-back that met a member's file, as a member", 02775, 0, 65534, false, "root", true},
  };
  // As the user u (with the project folder's group, as a member, under
  // the umask that keeps its files the group's to write); false where it
  // cannot be become.
  auto become = [&](uid_t u) {
    const gid_t groups[1] = {kGroup};
    umask(002);
    return u == 0 || (setgroups(1, groups) == 0 && setresgid(u, u, u) == 0 && setresuid(u, u, u) == 0);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    MakeFolders(dir_);
    ASSERT_EQ(chown(dir_.c_str(), 0, kGroup), 0);
    ASSERT_EQ(chmod(dir_.c_str(), c.folder), 0);
    if (c.killed) {
      // The maker's earlier set, then its next one killed at the first
      // step that leaves a mix under a record.
      for (int step = 1; step < 40 && !(fs::exists(dir_ / ".avm-set") && SetIn(dir_) == '?'); ++step) {
        ASSERT_EQ(InChild([&] { _exit(become(c.maker) && WriteSetOf(dir_, kEarlierSet, 'o') ? 0 : 3); }), 0);
        const int st = InChild([&] {
          if (!become(c.maker)) _exit(4);
          Placing_KillAfterStep(step);
          _exit(WriteSetOf(dir_, kNewSet, 'n') ? 0 : 3);
        });
        ASSERT_TRUE(WIFSIGNALED(st)) << "no step left a mix";
      }
      ASSERT_EQ(SetIn(dir_), '?');
    } else if (c.untold) {
      // The maker's placing going back, b.krv placed by it; a member's file
      // swapped in under that name since. The maker's run leaves it.
      ASSERT_EQ(InChild([&] { _exit(become(c.maker) && WriteSetOf(dir_, kEarlierSet, 'o') ? 0 : 3); }), 0);
      std::ofstream(dir_ / ".avm-set") << "avm-set 3 back\nN\t.avm1-9.tmp\tb.krv\t-\t-\t" +
                                              IdOf(dir_ / "b.krv") + "\t-\t-\nend\n";
      ASSERT_EQ(chmod((dir_ / ".avm-set").c_str(), 0600), 0);
      std::ofstream(dir_ / "b.new") << "the member's";
      ASSERT_EQ(chown((dir_ / "b.new").c_str(), 4321, kGroup), 0);
      fs::rename(dir_ / "b.new", dir_ / "b.krv");
      ASSERT_EQ(InChild([&] {
                  if (!become(c.maker)) _exit(4);
                  Placing_SettleFolderOf((dir_ / "a.krv").c_str());
                }),
                0);
      ASSERT_TRUE(fs::exists(dir_ / ".avm-set"));
    } else {
      ASSERT_TRUE(WriteSetOf(dir_, kEarlierSet, 'o'));
      for (const std::string& n : kEarlierSet) ASSERT_EQ(lchown((dir_ / n).c_str(), c.caller, c.caller), 0);
      std::ofstream(dir_ / ".avm-set") << "avm-set 3 back\nend\n";
      ASSERT_EQ(chown((dir_ / ".avm-set").c_str(), c.maker, c.maker), 0);
      ASSERT_EQ(chmod((dir_ / ".avm-set").c_str(), 0600), 0);
    }
    const char before = SetIn(dir_);
    const std::vector<std::string> names = Entries(dir_);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const int st = InChild([&] {
      alarm(20);
      close(out[0]);
      if (!become(c.caller)) _exit(4);
      std::vector<std::string> lines;
      g_placingLines = &lines;
      AvmLog_SetSink(CapturePlacing);
      const bool saved = WriteSetOf(dir_, kNewSet, 'x');
      for (const std::string& l : lines)
        if (write(out[1], l.data(), l.size()) != static_cast<ssize_t>(l.size())) _exit(5);
      _exit(saved ? 3 : 0);
    });
    close(out[1]);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
    close(out[0]);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << "the set saved beside another user's record";
    EXPECT_EQ(SetIn(dir_), before);
    EXPECT_EQ(Entries(dir_), names) << "the record and every file it names stay";
    const std::string head = "placing record " + dir_.string() + "/.avm-set is left as it is, and the files it " +
                             "names: it is " + c.owner + "'s ";
    const std::string line =
        head + (c.untold ? "(mode 400), left by its run for a person: no run can finish its placing or take it " +
                               std::string("back: saves of sets into ") + dir_.string() + " are refused until " +
                               c.owner + " puts back by hand what should stay, then removes the record\n"
                         : "(mode 600), and only its owner's runs follow it: saves of sets into " + dir_.string() +
                               " are refused until " + c.owner + "'s next run there finishes it\n");
    EXPECT_NE(said.find(line), std::string::npos) << said;
    // What the line says: the owner's next run there finishes it, or,
    // left for a person, leaves it too.
    ASSERT_EQ(InChild([&] {
                if (!become(c.maker)) _exit(4);
                Placing_SettleFolderOf((dir_ / "a.krv").c_str());
              }),
              0);
    EXPECT_EQ(fs::exists(dir_ / ".avm-set"), c.untold);
    EXPECT_EQ(SetIn(dir_), c.killed ? 'n' : c.untold ? '?' : 'o');
  }
}

// Another user's record that its owner's own run refuses too is no run's to
// finish, and is not said to wait for one: one its owner may not read, one
// of a size no record has, and, where the caller may read it (root), one
// that is no placing's record or names a set folder its owner's run does
// not trust (another user's, or one others may write). It is left with the
// line of a record no run follows, saying what is wrong, and the owner's
// run leaves it too. So is one its group or others may write (its owner's
// run trusts only a record no one else may write): named as such, never
// said to be followed by its owner's runs. One its owner's run follows (a
// set folder that is the owner's own, judged as the owner judges it) still
// waits for that run.
TEST_F(WholeFileTest, ARecordItsOwnersRunRefusesIsNotSaidToWaitForIt) {
  constexpr uid_t kOwner = 4321;
  const std::string sets = ".avmhost-1-1-set";
  const std::string empty = "avm-set 3 back\nend\n";
  // The why of a record another than its owner may write: the line of a
  // record that may be another user's.
  static const char kOthersWrite[] = "may be another user's";
  // The set folder's staged file d.krv taking its name (the id filled in
  // once the file is there).
  const std::string staged = "avm-set 3 forward\nN\t" + sets + "/d.krv\td.krv\t-\t-\tID\t-\t-\nend\n";
  const struct Case {
    const char* name;
    uid_t caller;
    std::string text;
    mode_t mode;
    uid_t setOwner;   // of the set folder (with d.krv); kNoSet: none
    mode_t setMode;
    const char* why;  // what the caller's line says is wrong; null: the owner's next run finishes it
  } cases[] = {
      {"a record its owner may not read, as root", 0, empty, 0200, 0, 0, "its owner may not read it"},
      {"a record its owner may not read, as a user", 65534, empty, 0000, 0, 0, "its owner may not read it"},
      {"a record longer than any placing writes, as a user", 65534, std::string((1 << 20) + 1, '\n'), 0600, 0, 0,
       "not a placing's record (1048577 bytes)"},
      {"a record shorter than any placing writes, as a user", 65534, "end\n", 0600, 0, 0,
       "not a placing's record (4 bytes)"},
      {"no placing's record, as root", 0, "avm-set 9 forward\nend\n", 0600, 0, 0, "not a placing's record"},
      {"a set folder of another user's, as root", 0, staged, 0600, 5555, 0700, "it names what no placing makes"},
      {"a set folder others may write, as root", 0, staged, 0600, kOwner, 0777, "it names what no placing makes"},
      {"the owner's own set folder, as root", 0, staged, 0600, kOwner, 0700, nullptr},
      {"a record its group may write, as a user", 65534, empty, 0620, 0, 0, kOthersWrite},
      {"a record others may write, as a user", 65534, empty, 0602, 0, 0, kOthersWrite},
      {"a record everyone may write, as root", 0, empty, 0666, 0, 0, kOthersWrite},
      {"a record its group may write naming the owner's own set folder, as root", 0, staged, 0660, kOwner, 0700,
       kOthersWrite},
  };
  // The lines a run of u logs while body runs (false where u cannot be
  // become or body fails).
  auto linesOf = [&](uid_t u, const std::function<bool()>& body, bool* ok) {
    int out[2];
    if (pipe(out) != 0) return std::string("no pipe");
    const int st = InChild([&] {
      alarm(20);
      close(out[0]);
      if (u != 0 && (setgroups(0, nullptr) != 0 || setresgid(u, u, u) != 0 || setresuid(u, u, u) != 0)) _exit(4);
      std::vector<std::string> lines;
      g_placingLines = &lines;
      AvmLog_SetSink(CapturePlacing);
      const bool done = body();
      for (const std::string& l : lines)
        if (write(out[1], l.data(), l.size()) != static_cast<ssize_t>(l.size())) _exit(5);
      _exit(done ? 0 : 3);
    });
    close(out[1]);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
    close(out[0]);
    *ok = WIFEXITED(st) && WEXITSTATUS(st) == 0;
    return said;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    MakeFolders(dir_);
    ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
    ASSERT_TRUE(WriteSetOf(dir_, kEarlierSet, 'o'));
    for (const std::string& n : kEarlierSet) ASSERT_EQ(lchown((dir_ / n).c_str(), c.caller, c.caller), 0);
    std::string text = c.text;
    if (c.setOwner != 0) {
      ASSERT_EQ(mkdir((dir_ / sets).c_str(), 0700), 0);
      std::ofstream(dir_ / sets / "d.krv") << "staged";
      ASSERT_EQ(chown((dir_ / sets / "d.krv").c_str(), c.setOwner, c.setOwner), 0);
      ASSERT_EQ(chown((dir_ / sets).c_str(), c.setOwner, c.setOwner), 0);
      ASSERT_EQ(chmod((dir_ / sets).c_str(), c.setMode), 0);
      text.replace(text.find("ID"), 2, IdOf(dir_ / sets / "d.krv"));
    }
    std::ofstream(dir_ / ".avm-set") << text;
    ASSERT_EQ(chown((dir_ / ".avm-set").c_str(), kOwner, kOwner), 0);
    ASSERT_EQ(chmod((dir_ / ".avm-set").c_str(), c.mode), 0);
    const std::vector<std::string> names = Entries(dir_);
    bool saved = false;
    const std::string said = linesOf(c.caller, [&] { return WriteSetOf(dir_, kNewSet, 'x'); }, &saved);
    EXPECT_FALSE(saved) << "the set saved beside another user's record";
    EXPECT_EQ(SetIn(dir_), 'o');
    EXPECT_EQ(Entries(dir_), names) << "the record and every file it names stay";
    char mode[8];
    snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(c.mode));
    const std::string head = "placing record " + dir_.string() + "/.avm-set is left as it is, and the files it " +
                             "names: it is user 4321's (mode " + mode + "), ";
    const std::string line =
        c.why == kOthersWrite
            ? "placing record " + dir_.string() + "/.avm-set is left as it is, and the files it names: owned by " +
                  "user 4321 with mode " + mode + ", it may be another user's: saves of sets into " + dir_.string() +
                  " are refused until it is removed\n"
        : c.why != nullptr ? head + "which its owner's runs refuse too: " + c.why + ": saves of sets into " +
                                 dir_.string() + " are refused until it is removed\n"
                           : head + "and only its owner's runs follow it: saves of sets into " + dir_.string() +
                                 " are refused until user 4321's next run there finishes it\n";
    EXPECT_NE(said.find(line), std::string::npos) << said;
    // What the line says, seen from the owner's run: it leaves the record
    // too (a line of its own), or finishes it.
    bool settled = false;
    const std::string owners = linesOf(
        kOwner, [&] { return Placing_SettleFolderOf((dir_ / "a.krv").c_str()), true; }, &settled);
    ASSERT_TRUE(settled);
    if (c.why != nullptr) {
      EXPECT_TRUE(fs::exists(dir_ / ".avm-set"));
      EXPECT_NE(owners.find("are refused until it is removed\n"), std::string::npos) << owners;
    } else {
      EXPECT_FALSE(fs::exists(dir_ / ".avm-set")) << owners;
      EXPECT_EQ(TextOf(dir_ / "d.krv"), "staged");
    }
  }
}

// A file capability is no attribute to pass on: the kernel drops it from a
// file whose bytes change, and a replacement written before its attributes
// are set (avmhost's set) must not gain it either.
TEST_F(WholeFileTest, AFileCapabilityIsNotPassedOn) {
  const fs::path earlier = dir_ / "earlier", replacement = dir_ / "replacement";
  std::ofstream(earlier) << "earlier";
  std::ofstream(replacement) << "replacement";
  // Revision 2, effective: CAP_NET_BIND_SERVICE permitted.
  const uint32_t cap[5] = {0x02000001u, 1u << 10, 0, 0, 0};
  if (setxattr(earlier.c_str(), "security.capability", cap, sizeof cap, 0) != 0 ||
      setxattr(earlier.c_str(), "user.avm", "kept", 4, 0) != 0)
    GTEST_SKIP() << "no file capabilities or user attributes here: " << strerror(errno);
  const int fd = open(replacement.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Placing_KeepAttributes(fd, earlier.c_str());
  close(fd);
  char value[64];
  EXPECT_LT(getxattr(replacement.c_str(), "security.capability", value, sizeof value), 0);
  EXPECT_EQ(getxattr(replacement.c_str(), "user.avm", value, sizeof value), 4) << "the other attributes pass";
}

// A temporary whose name another run's clean-up took before its writer's
// lock is not held: it must be made again, or its file would be placed from
// a name no longer there.
TEST_F(WholeFileTest, ATemporaryRemovedBeforeItsLockIsNotHeld) {
  const int folder = open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed before the lock" : "still there");
    const int fd = openat(folder, ".avm1-1.tmp", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    if (removed) {
      ASSERT_EQ(unlinkat(folder, ".avm1-1.tmp", 0), 0);
    }
    EXPECT_EQ(Placing_HoldTemporary(folder, ".avm1-1.tmp", fd), !removed);
    close(fd);
    unlinkat(folder, ".avm1-1.tmp", 0);
  }
  // Another file under the name by then is not this one either.
  const int fd = openat(folder, ".avm1-1.tmp", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(unlinkat(folder, ".avm1-1.tmp", 0), 0);
  std::ofstream(dir_ / ".avm1-1.tmp") << "another";
  EXPECT_FALSE(Placing_HoldTemporary(folder, ".avm1-1.tmp", fd));
  close(fd);
  close(folder);
}

// What a writer removes as leftovers of gone runs: only the exact names runs
// make, and a set folder only when it is the caller's and holds only what a
// run puts there. A user's file that merely resembles them stays.
TEST_F(WholeFileTest, OnlyTheExactFormsOfGoneRunsLeftoversAreRemoved) {
  const struct Entry {
    const char* path;
    bool folder;
    bool removed;
    uid_t owner = 0;
  } entries[] = {
      {".avm-kept-3-4", false, true},
      {".avm5-6.tmp", false, true},
      {".avm-set.new", false, true},
      {".avm-kept-notes", false, false},
      {".avm-kept-3-4-notes", false, false},
      {".avm5-6.tmp.notes", false, false},
      {".avmhost-8-8-set", true, true},
      {".avmhost-8-8-set/lut_config.krv", false, true},
      {".avmhost-8-8-set/.kept-lut_config.krv", false, true},
      {".avmhost-8-8-set/.avm-live", false, true},
      {".avmhost-7-7-set", true, false},
      {".avmhost-7-7-set/lut_config.krv", false, false},
      {".avmhost-7-7-set/notes.txt", false, false},
      {".avmhost-9-9-set", true, false, 4321},
      {".avmhost-9-9-set/lut_config.krv", false, false, 4321},
      {".avmhost-6-6-set", true, false},
      {".avmhost-6-6-set/lut_config.krv", false, false, 4321},
      // Another user's set-form folder, though it holds only the caller's files.
      {".avmhost-5-5-set", true, false, 4321},
      {".avmhost-5-5-set/lut_config.krv", false, false},
      // Numbered forms without their numbers.
      {".avm-1.tmp", false, false},
      {".avm-.tmp", false, false},
      {".avm-kept--1", false, false},
  };
  for (const Entry& e : entries) {
    if (e.folder)
      MakeFolders(dir_ / e.path);
    else
      std::ofstream(dir_ / e.path) << "x";
    if (e.owner != 0) {
      ASSERT_EQ(lchown((dir_ / e.path).c_str(), e.owner, e.owner), 0);
    }
  }
  const std::string bytes = "new";
  ASSERT_TRUE(WholeFile_Write((dir_ / "a.krv").c_str(), bytes.data(), bytes.size()));
  for (const Entry& e : entries) EXPECT_EQ(fs::exists(dir_ / e.path), !e.removed) << e.path;
}

// A folder copied (or backed up and restored) while it holds a placing
// record: the inode numbers the record knows are gone. The copy is finished
// only where every file is known by its bytes; else the record and every
// file it names stay for a person, and no earlier byte is lost.
TEST_F(WholeFileTest, ACopiedFoldersPlacingLosesNoEarlierByte) {
  const fs::path copy = dir_.string() + "-copy";
  std::string outcomes;
  for (int step = 1; step < 40; ++step) {
    SCOPED_TRACE(step);
    fs::remove_all(dir_);
    fs::remove_all(copy);
    MakeFolders(dir_);
    ASSERT_TRUE(WriteSetOf(dir_, kEarlierSet, 'o'));
    const int st = InChild([&] {
      WholeFile_ForceNamedTemporaries(true);
      Placing_KillAfterStep(step);
      _exit(WriteSetOf(dir_, kNewSet, 'n') ? 0 : 3);
    });
    if (WIFEXITED(st)) break;
    ASSERT_TRUE(WIFSIGNALED(st));
    if (!fs::exists(dir_ / ".avm-set")) continue;
    ASSERT_EQ(system(("cp -a '" + dir_.string() + "' '" + copy.string() + "'").c_str()), 0);
    std::vector<std::string> lines;
    g_placingLines = &lines;
    const AvmLogSink previous = AvmLog_SetSink(CapturePlacing);
    Placing_SettleFolderOf((copy / "a.krv").c_str());
    const char set = SetIn(copy);
    const bool recorded = fs::exists(copy / ".avm-set");
    const bool saved = WriteSetOf(copy, kNewSet, 'n');
    AvmLog_SetSink(previous);
    g_placingLines = nullptr;
    if (!recorded) {
      // Finished: the whole earlier set or the whole new one, and the next
      // set placed over it.
      EXPECT_NE(set, '?') << "a mix";
      EXPECT_TRUE(saved);
      outcomes += set;
      continue;
    }
    // Left: the record stays and the save is refused. Unless the whole new
    // set stands (its second names partly gone already before the copy),
    // each earlier file's bytes are still under its name or its second
    // name.
    outcomes += 'l';
    EXPECT_FALSE(saved);
    EXPECT_TRUE(fs::exists(copy / ".avm-set"));
    for (const std::string& n : set == 'n' ? std::vector<std::string>() : kEarlierSet) {
      bool found = TextOf(copy / n) == Content(n, 'o');
      for (const std::string& e : Entries(copy))
        found = found || (e.rfind(".avm-kept-", 0) == 0 && TextOf(copy / e) == Content(n, 'o'));
      EXPECT_TRUE(found) << n << "'s earlier bytes lost";
    }
    bool said = false;
    for (const std::string& l : lines) said = said || l.find("copied or restored") != std::string::npos;
    EXPECT_TRUE(said) << "the line that tells a person what to do";
  }
  fs::remove_all(copy);
  // Some kills leave the copy to a person; none loses a byte.
  EXPECT_NE(outcomes.find('l'), std::string::npos) << outcomes;
}

// Names another user made first hold up no placing: a FIFO (or anything
// else) at the record's temporary name is removed where the caller may, or
// the placing refused at once, never waited on; a record that cannot be
// read stops the next set rather than being passed over. Nor does the
// settling wait, with the folder's lock held, on a FIFO at a name a record
// names or at a gone run's temporary name.
TEST_F(WholeFileTest, NamesAnotherUserMadeFirstHoldUpNoPlacing) {
  const struct Case {
    const char* name;
    const char* fifo;  // where the FIFO is made
    bool asUser;       // the save runs as another user, who may not remove it
    bool saved;
    bool recorded = false;  // a record to finish names the FIFO's name
  } cases[] = {
      {"a FIFO the caller may remove", ".avm-set.new", false, true},
      {"a FIFO another user keeps in a sticky folder", ".avm-set.new", true, false},
      {"a record that is a FIFO", ".avm-set", false, false},
      {"a FIFO at a name a record names", "x.krv", false, false, true},
      {"a FIFO at a gone run's temporary name", ".avm5-6.tmp", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    MakeFolders(dir_);
    ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
    const fs::path fifo = dir_ / c.fifo, kept = dir_ / ".avm-kept-1-1";
    if (c.recorded) {
      // Going back, x.krv's earlier file under its second name; the name
      // holds the FIFO instead of the file the placing made.
      std::ofstream(kept) << "earlier";
      std::ofstream(dir_ / ".avm-set") << "avm-set 3 back\nR\t.avm1-1.tmp\tx.krv\t.avm-kept-1-1\t-\t1:5\t" + IdOf(kept) +
                                              "\t" + IdOf(kept) + "\nend\n";
      ASSERT_EQ(chmod((dir_ / ".avm-set").c_str(), 0600), 0);
    }
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(lchown(fifo.c_str(), 4321, 4321), 0);
    ASSERT_EQ(chmod(fifo.c_str(), 0666), 0);  // anyone may open it for writing
    const int st = InChild([&] {
      alarm(20);  // a wait on the FIFO ends the child
      if (c.asUser && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                       setresuid(65534, 65534, 65534) != 0))
        _exit(4);
      _exit(WriteSetOf(dir_, kEarlierSet, 'o') ? 0 : 3);
    });
    ASSERT_TRUE(WIFEXITED(st)) << "the save waited on the FIFO";
    EXPECT_EQ(WEXITSTATUS(st), c.saved ? 0 : 3);
    EXPECT_EQ(SetIn(dir_), c.saved ? 'o' : '?');
    if (c.recorded) {
      // Neither the placing's file nor the earlier one: the record stays,
      // and the earlier bytes with it.
      EXPECT_TRUE(fs::exists(dir_ / ".avm-set"));
      EXPECT_EQ(TextOf(kept), "earlier");
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    }
  }
}

// The entries of a set staged in the folder's set folder `sets`: c.krv new,
// lut_config.krv replacing the earlier one, kept as the set folder's
// .kept-lut_config.krv; each known by what stands under its names now.
std::vector<PlacingEntry> SetFolderEntries(int fd, const std::string& sets) {
  PlacingEntry n, r;
  n.kind = 'N';
  n.from = sets + "/c.krv";
  n.to = "c.krv";
  n.made = Placing_IdOf(fd, n.from);
  r.kind = 'R';
  r.from = sets + "/lut_config.krv";
  r.to = "lut_config.krv";
  r.kept = sets + "/.kept-lut_config.krv";
  r.made = Placing_IdOf(fd, r.from);
  r.earlier = Placing_IdOf(fd, r.to);
  r.keptFile = Placing_IdOf(fd, r.kept);
  return {n, r};
}

// A set folder a record names that is swapped for a link to another folder
// while the placing is finished (after its first rename) is never reached
// through that link: every step goes through the folder it opened and
// checked.
std::function<void()> g_onFirstRename;
void SwapAtFirstRename(const char* what) {
  if (strcmp(what, "rename") == 0 && g_onFirstRename) {
    g_onFirstRename();
    g_onFirstRename = nullptr;
  }
}

TEST_F(WholeFileTest, ASetFolderSwappedForALinkMidwayIsNeverFollowed) {
  const fs::path f = dir_ / "out", other = dir_ / "other";
  const std::string sets = ".avmhost-1-1-set";
  for (const bool back : {false, true}) {
    SCOPED_TRACE(back ? "back" : "forward");
    fs::remove_all(dir_);
    MakeFolders(f / sets);
    fs::permissions(f / sets, fs::perms::owner_all);
    MakeFolders(other);
    // The other folder holds files of a set folder's names.
    for (const char* name : {"lut_config.krv", ".kept-lut_config.krv", "c.krv"}) std::ofstream(other / name) << "mine";
    std::ofstream(f / sets / "c.krv") << "staged";
    std::ofstream(f / "lut_config.krv") << "old";
    fs::create_hard_link(f / "lut_config.krv", f / sets / ".kept-lut_config.krv");
    std::ofstream(f / sets / "lut_config.krv") << "new";
    const int fd = open(f.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    PlacingRecord record;
    record.back = back;
    record.entries = SetFolderEntries(fd, sets);
    ASSERT_TRUE(Placing_WriteRecord(fd, record));
    // Going back: the second file was placed when the run was killed, the
    // first not.
    if (back) fs::rename(f / sets / "lut_config.krv", f / "lut_config.krv");
    g_onFirstRename = [&] {
      fs::rename(f / sets, f / ".aside");
      fs::create_directory_symlink(other, f / sets);
    };
    Placing_Trace(SwapAtFirstRename);
    Placing_SettleFolderOf((f / "lut_config.krv").c_str());
    Placing_Trace(nullptr);
    EXPECT_FALSE(g_onFirstRename) << "no rename reached";
    g_onFirstRename = nullptr;
    close(fd);
    for (const char* name : {"lut_config.krv", ".kept-lut_config.krv", "c.krv"})
      EXPECT_EQ(TextOf(other / name), "mine") << name;
    EXPECT_EQ(Entries(other), (std::vector<std::string>{".kept-lut_config.krv", "c.krv", "lut_config.krv"}));
    EXPECT_EQ(TextOf(f / "lut_config.krv"), back ? "old" : "new");
    EXPECT_EQ(fs::exists(f / "c.krv"), !back);
    EXPECT_EQ(Entries(f / ".aside"), std::vector<std::string>{}) << "its own names gone";
  }
}

// A set folder that is a bind mount of another folder (on the same file
// system) is not the set folder a run made: a record naming it is left,
// and nothing in the mounted folder is touched, even a file the record
// names by its very inode.
TEST_F(WholeFileTest, ASetFolderThatIsABindMountIsNotReached) {
  const fs::path f = dir_ / "out", other = dir_ / "other";
  const std::string sets = ".avmhost-1-1-set";
  MakeFolders(f / sets);
  fs::permissions(f / sets, fs::perms::owner_all);
  MakeFolders(other);
  fs::permissions(other, fs::perms::owner_all);
  std::ofstream(other / "c.krv") << "mine";
  const int st = InChild([&] {
    alarm(20);
    if (unshare(CLONE_NEWNS) != 0) _exit(77);
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    if (mount(other.c_str(), (f / sets).c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(77);
    const int fd = open(f.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    PlacingEntry n;
    n.kind = 'N';
    n.from = sets + "/c.krv";
    n.to = "c.krv";
    n.made = Placing_IdOf(fd, n.from);
    PlacingRecord record;
    record.back = true;
    record.entries = {n};
    if (!Placing_WriteRecord(fd, record)) _exit(5);
    Placing_Settle(fd);
    const bool kept = TextOf(other / "c.krv") == "mine";
    const bool left = fs::exists(f / ".avm-set");
    umount((f / sets).c_str());
    _exit(kept && left ? 0 : 3);
  });
  ASSERT_TRUE(WIFEXITED(st));
  if (WEXITSTATUS(st) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(st), 0) << "the mounted folder's file removed, or the record followed";
  EXPECT_EQ(TextOf(other / "c.krv"), "mine");
}

// A record handed to the steps directly (as avmhost hands its own) whose
// set folder is a link, or another user's folder, is refused before any
// step: nothing in that folder, or in the folder a link leads to, moves.
TEST_F(WholeFileTest, NoStepReachesASetFolderThatIsALinkOrAnotherUsers) {
  const fs::path f = dir_ / "out", other = dir_ / "other";
  const std::string sets = ".avmhost-1-1-set";
  const struct Case {
    const char* name;
    std::function<void()> setup;  // puts the set folder at f / sets
    fs::path staged;              // where the staged files are then
  } cases[] = {
      {"a link to another folder", [&] { fs::create_directory_symlink("../other", f / sets); }, other},
      {"another user's folder",
       [&] {
         fs::rename(other, f / sets);
         ASSERT_EQ(chown((f / sets).c_str(), 4321, 4321), 0);
       },
       f / sets},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    MakeFolders(f);
    MakeFolders(other);
    std::ofstream(other / "c.krv") << "theirs";
    std::ofstream(other / "lut_config.krv") << "theirs too";
    std::ofstream(f / "lut_config.krv") << "old";
    c.setup();
    fs::create_hard_link(f / "lut_config.krv", c.staged / ".kept-lut_config.krv");
    const int fd = open(f.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    PlacingRecord record;
    record.entries = SetFolderEntries(fd, sets);
    ASSERT_TRUE(record.entries[0].made.known() && record.entries[1].made.known())
        << "the staged files are seen through the set folder";
    std::string failed;
    EXPECT_FALSE(Placing_Forward(fd, record, &failed));
    EXPECT_FALSE(Placing_Finish(fd, record));
    record.back = true;
    EXPECT_FALSE(Placing_Back(fd, record));
    close(fd);
    EXPECT_EQ(Entries(f), (std::vector<std::string>{sets, "lut_config.krv"}));
    EXPECT_EQ(TextOf(f / "lut_config.krv"), "old");
    EXPECT_EQ(Entries(c.staged), (std::vector<std::string>{".kept-lut_config.krv", "c.krv", "lut_config.krv"}));
    EXPECT_EQ(TextOf(c.staged / "c.krv"), "theirs");
    EXPECT_EQ(TextOf(c.staged / "lut_config.krv"), "theirs too");
  }
}

// A name made while the earlier set is put back (the user's own file,
// where the name had been removed) is never renamed over: the earlier file
// stays under its second name, with the record, for a person to see.
TEST_F(WholeFileTest, ANameMadeWhileThePutBackRunsIsNotRenamedOver) {
  // a.krv's name removed after its placing; b.krv holds the new file.
  std::ofstream(dir_ / ".avm-kept-1-1") << "earlier a";
  std::ofstream(dir_ / "b.krv") << "earlier b";
  fs::create_hard_link(dir_ / "b.krv", dir_ / ".avm-kept-1-2");
  fs::remove(dir_ / "b.krv");
  std::ofstream(dir_ / "b.krv") << "new b";
  const int fd = open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  PlacingEntry a, b;
  a.kind = b.kind = 'R';
  a.from = ".avm1-1.tmp";
  a.to = "a.krv";
  a.kept = ".avm-kept-1-1";
  a.made.ino = 1;
  a.made.size = 5;
  a.earlier = a.keptFile = Placing_IdOf(fd, a.kept);
  b.from = ".avm1-2.tmp";
  b.to = "b.krv";
  b.kept = ".avm-kept-1-2";
  b.made = Placing_IdOf(fd, b.to);
  b.earlier = b.keptFile = Placing_IdOf(fd, b.kept);
  PlacingRecord record;
  record.back = true;
  record.entries = {a, b};
  ASSERT_TRUE(Placing_WriteRecord(fd, record));
  // b.krv goes back first (the entries go back last first); a.krv is made
  // just then.
  g_onFirstRename = [&] { std::ofstream(dir_ / "a.krv") << "mine"; };
  Placing_Trace(SwapAtFirstRename);
  Placing_SettleFolderOf((dir_ / "a.krv").c_str());
  Placing_Trace(nullptr);
  EXPECT_FALSE(g_onFirstRename) << "no rename reached";
  g_onFirstRename = nullptr;
  close(fd);
  EXPECT_EQ(TextOf(dir_ / "a.krv"), "mine");
  EXPECT_EQ(TextOf(dir_ / ".avm-kept-1-1"), "earlier a");
  EXPECT_EQ(TextOf(dir_ / "b.krv"), "earlier b");
  EXPECT_TRUE(fs::exists(dir_ / ".avm-set"));
}

// A placing killed while it puts the earlier set back (a rename forward
// failed) is finished by the next one in the folder: a reader sees the whole
// earlier set, and the next set is placed whole. So too where the second
// names are copies (a file system without hard links): an earlier file
// renamed back is then its copy, known by the second name's own file.
TEST_F(WholeFileTest, APlacingKilledDuringItsPutBackIsFinishedByTheNext) {
  for (const bool copies : {false, true}) {
    SCOPED_TRACE(copies ? "second names are copies" : "second names are hard links");
    std::string seen;
    for (int step = 1; step < 40; ++step) {
      SCOPED_TRACE(step);
      fs::remove_all(dir_);
      MakeFolders(dir_);
      ASSERT_TRUE(WriteSetOf(dir_, kEarlierSet, 'o'));
      const int st = InChild([&] {
        Placing_ForceCopies(copies);
        Placing_FailRename(3);
        Placing_KillAfterStep(step);
        _exit(WriteSetOf(dir_, kNewSet, 'n') ? 0 : 3);
      });
      if (WIFEXITED(st)) {
        ASSERT_EQ(WEXITSTATUS(st), 3) << "the failed rename fails the set";
        ASSERT_EQ(SetIn(dir_), 'o');
        break;
      }
      ASSERT_TRUE(WIFSIGNALED(st));
      // Killed before the failed rename the placing goes forward; once it
      // failed, back.
      const bool back = TextOf(dir_ / ".avm-set").find(" back\n") != std::string::npos;
      Placing_SettleFolderOf((dir_ / "a.krv").c_str());
      const char set = SetIn(dir_);
      ASSERT_NE(set, '?') << "a mix after a kill at step " << step;
      EXPECT_FALSE(fs::exists(dir_ / ".avm-set")) << "the record left after a kill at step " << step;
      if (back) {
        ASSERT_EQ(set, 'o') << "after a kill at step " << step << " of the put-back";
        seen += 'o';
      }
      ASSERT_TRUE(WriteSetOf(dir_, kNewSet, 'n')) << "the next set after a kill at step " << step;
      EXPECT_EQ(SetIn(dir_), 'n');
      EXPECT_EQ(Entries(dir_), kNewSet) << "left beside the set";
    }
    EXPECT_GE(seen.size(), 3u) << "steps of the put-back reached";
  }
}

// A run killed while it rewrote its record (a rename forward failed)
// leaves a half-written ".avm-set.new", longer than the record written
// next: that one is made anew, so that the record put in place holds its
// own text alone, and the next in the folder finishes it.
TEST_F(WholeFileTest, AStaleHalfWrittenRecordIsNotWrittenOver) {
  ASSERT_TRUE(WriteSetOf(dir_, kEarlierSet, 'o'));
  // Killed once its record is written: a second name for each earlier
  // file, then the record.
  int st = InChild([&] {
    WholeFile_ForceNamedTemporaries(true);
    Placing_KillAfterStep(static_cast<int>(kEarlierSet.size()) + 1);
    _exit(WriteSetOf(dir_, kNewSet, 'n') ? 0 : 3);
  });
  ASSERT_TRUE(WIFSIGNALED(st));
  const std::string forward = TextOf(dir_ / ".avm-set");
  ASSERT_NE(forward.find(" forward\n"), std::string::npos) << forward;
  std::ofstream(dir_ / ".avm-set.new") << forward << "R\t.avm9-9.tmp\tz.krv\t";
  ASSERT_EQ(chmod((dir_ / ".avm-set.new").c_str(), 0600), 0);
  // The next one's first rename fails: it rewrites the record to go back,
  // and is killed just then.
  st = InChild([&] {
    alarm(20);
    Placing_FailRename(1);
    Placing_KillAfterStep(1);
    Placing_SettleFolderOf((dir_ / "a.krv").c_str());
  });
  ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "the record was not rewritten";
  const std::string back = TextOf(dir_ / ".avm-set");
  EXPECT_EQ(back.substr(0, 15), "avm-set 3 back\n");
  EXPECT_EQ(back.size() >= 4 ? back.substr(back.size() - 4) : back, "end\n");
  Placing_SettleFolderOf((dir_ / "a.krv").c_str());
  EXPECT_FALSE(fs::exists(dir_ / ".avm-set")) << "the rewritten record not finished";
  EXPECT_EQ(SetIn(dir_), 'o');
  ASSERT_TRUE(WriteSetOf(dir_, kNewSet, 'n'));
  EXPECT_EQ(Entries(dir_), kNewSet);
}

// A set whose files lie in two folders is placed under both folders'
// locks: while another holds the second, it waits and places nothing.
TEST_F(WholeFileTest, ASetOverTwoFoldersTakesBothLocks) {
  const fs::path one = dir_ / "one", two = dir_ / "two";
  MakeFolders(one);
  MakeFolders(two);
  // Written whole first, then (once told) placed: the lock is taken while
  // the set is placed, after its files were opened and written.
  auto write = [&](char generation, std::future<void>* go, std::promise<void>* written) {
    WholeFileSet set;
    for (const fs::path& d : {one, two}) {
      const std::string c = Content("a.krv", generation);
      if (!WholeFile_Write((d / "a.krv").c_str(), c.data(), c.size())) return false;
    }
    if (written != nullptr) written->set_value();
    if (go != nullptr) go->wait();
    return set.Commit();
  };
  ASSERT_TRUE(write('o', nullptr, nullptr));
  for (const fs::path& held : {one, two}) {
    SCOPED_TRACE(held.filename().string());
    const int folder = open(held.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::promise<void> written, goSignal;
    std::future<void> go = goSignal.get_future();
    bool result = false;
    std::thread other([&] { result = write('n', &go, &written); });
    written.get_future().wait();
    std::unique_ptr<FolderLock> lock(new FolderLock(folder));
    goSignal.set_value();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!SomeoneWaitsOnAFlock(held) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(SomeoneWaitsOnAFlock(held)) << "the set did not wait for this folder's lock";
    for (const fs::path& d : {one, two}) EXPECT_EQ(TextOf(d / "a.krv"), Content("a.krv", 'o'));
    lock.reset();
    other.join();
    close(folder);
    EXPECT_TRUE(result);
    for (const fs::path& d : {one, two}) EXPECT_EQ(TextOf(d / "a.krv"), Content("a.krv", 'n'));
    ASSERT_TRUE(write('o', nullptr, nullptr));
  }
}

namespace {
std::vector<std::string>* g_steps = nullptr;
void TraceStep(const char* what) {
  if (g_steps != nullptr) g_steps->push_back(what);
}
}  // namespace

// A power cut leaves the earlier set or the new one only if every name the
// record lists is on storage before the record, the record before the first
// rename, and the renames before the second names and the record go.
TEST_F(WholeFileTest, APlacingSyncsItsNamesAndRecordBeforeTheRenames) {
  ASSERT_TRUE(WriteSetOf(dir_, kEarlierSet, 'o'));
  std::vector<std::string> steps;
  g_steps = &steps;
  Placing_Trace(TraceStep);
  const bool placed = WriteSetOf(dir_, kNewSet, 'n');
  Placing_Trace(nullptr);
  g_steps = nullptr;
  ASSERT_TRUE(placed);
  std::string order;  // n: folder synced, r: record synced, m: a rename
  for (const std::string& s : steps) order += s == "sync-folder" ? 'n' : s == "sync-record" ? 'r' : s == "rename" ? 'm' : '?';
  EXPECT_EQ(order, "nrn" + std::string(kNewSet.size(), 'm') + "n") << "as few syncs as a power cut needs, in order";
}

namespace {

// A member of a project folder (2775) changes a name of the owner's killed
// placing (a set file it may replace there): puts a file of its own there,
// removes the file, or writes into it. The owner's next run leaves the
// record for a person where it must, and so does the run after it (which
// takes up the record its own run left, going back): each line names that
// very file and what became of it, never another set file whose second
// name went already, nor a guess at a copied folder, and the placing that
// could not be finished is said with that cause, not an errno's text.
TEST_F(WholeFileTest, AMembersFileAtANameOfTheOwnersKilledPlacingIsNamedWithItsOwner) {
  constexpr gid_t kGroup = 65534;
  constexpr uid_t kOwner = 4321, kMember = 65534;
  auto become = [&](uid_t u) {
    const gid_t groups[1] = {kGroup};
    umask(002);
    return setgroups(1, groups) == 0 && setresgid(u, u, u) == 0 && setresuid(u, u, u) == 0;
  };
  enum Change { kReplaced, kRemoved, kWrittenInto };
  const struct Case {
    const char* name;
    Change change;
    std::string what;   // the line's parenthesis
    std::string cause;  // why the placing could not be finished
  } cases[] = {
      {"replaced by the member's file", kReplaced,
       "it is a file of user " + std::to_string(kMember) + ", put there since the placing",
       "it is a file of user " + std::to_string(kMember) + ", put there since the placing"},
      {"removed", kRemoved, "it was removed since the placing", "it was removed since the placing"},
      {"written into", kWrittenInto, "it was written into since the placing", "it was written into since the placing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int told = 0;
    for (int step = 1; step < 40; ++step) {
      SCOPED_TRACE(step);
      fs::remove_all(dir_);
      MakeFolders(dir_);
      ASSERT_EQ(chown(dir_.c_str(), 0, kGroup), 0);
      ASSERT_EQ(chmod(dir_.c_str(), 02775), 0);
      ASSERT_EQ(InChild([&] { _exit(become(kOwner) && WriteSetOf(dir_, kEarlierSet, 'o') ? 0 : 3); }), 0);
      const int st = InChild([&] {
        if (!become(kOwner)) _exit(4);
        Placing_KillAfterStep(step);
        _exit(WriteSetOf(dir_, kNewSet, 'n') ? 0 : 3);
      });
      if (WIFEXITED(st)) break;
      if (!fs::exists(dir_ / ".avm-set")) continue;
      ASSERT_EQ(InChild([&] {
                  if (!become(kMember)) _exit(4);
                  if (c.change == kRemoved) _exit(unlink((dir_ / "b.krv").c_str()) == 0 ? 0 : 5);
                  if (c.change == kWrittenInto) {
                    std::ofstream(dir_ / "b.krv", std::ios::app) << "the member's";
                    _exit(0);
                  }
                  std::ofstream(dir_ / "m.new") << "the member's";
                  _exit(rename((dir_ / "m.new").c_str(), (dir_ / "b.krv").c_str()) == 0 ? 0 : 5);
                }),
                0);
      const std::string changed = c.change == kRemoved ? "" : TextOf(dir_ / "b.krv");
      // The owner's next two runs there: their lines.
      for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "the owner's next run" : "the run after it");
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const int ran = InChild([&] {
          alarm(20);
          close(out[0]);
          if (!become(kOwner)) _exit(4);
          std::vector<std::string> lines;
          g_placingLines = &lines;
          AvmLog_SetSink(CapturePlacing);
          Placing_SettleFolderOf((dir_ / "a.krv").c_str());
          for (const std::string& l : lines)
            if (write(out[1], l.data(), l.size()) != static_cast<ssize_t>(l.size())) _exit(5);
          _exit(0);
        });
        close(out[1]);
        std::string said;
        char buf[4096];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
        close(out[0]);
        ASSERT_TRUE(WIFEXITED(ran));
        // (A name removed may take its earlier file back from its second name.)
        if (c.change != kRemoved) {
          EXPECT_EQ(TextOf(dir_ / "b.krv"), changed) << "the member's change kept";
        }
        EXPECT_EQ(said.find("copied or restored"), std::string::npos) << said;
        EXPECT_EQ(said.find("Stale file handle"), std::string::npos) << said;
        const size_t unfinished = said.find("could not be finished");
        if (unfinished != std::string::npos) {
          EXPECT_NE(said.find("placing b.krv could not be finished: " + c.cause + "; the earlier files go back\n"),
                    std::string::npos)
              << said;
        }
        // Every line on a name that holds neither file names b.krv.
        const std::string names = "the files it names: ";
        size_t lines = 0;
        for (size_t at = said.find(names); at != std::string::npos; at = said.find(names, at + 1)) {
          const std::string rest = said.substr(at + names.size(), said.find('\n', at) - at - names.size());
          const size_t neither = rest.find(" holds neither");
          if (neither == std::string::npos) continue;
          ++lines;
          EXPECT_EQ(rest.substr(0, neither), (dir_ / "b.krv").string()) << said;
        }
        if (lines == 0) continue;
        ++told;
        const std::string line = (dir_ / "b.krv").string() +
                                 " holds neither the file the placing made nor the earlier one (" + c.what + ")";
        EXPECT_NE(said.find(line), std::string::npos) << said;
      }
    }
    EXPECT_GT(told, 0) << "no kill left the owner's run a line to say";
  }
}

}  // namespace
