// A file replaced by a member of its group keeps its group, as `cp -a`
// keeps it: the owner (and the group's other members) may write it again.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/placing_record.h"
#include "frame/whole_file.h"
#include "whole_file_test_support.h"

namespace whole_file_owner {

namespace fs = std::filesystem;

constexpr uid_t kOwner = 4242, kMember = 4343;
constexpr gid_t kGroup = 5000;

// A forked child becomes uid with gid as its own group and its only other.
bool BecomeMember(uid_t uid, gid_t own, gid_t group) {
  const gid_t groups[] = {group};
  return setgroups(1, groups) == 0 && setresgid(own, own, own) == 0 && setresuid(uid, uid, uid) == 0;
}

// The owner's 0775 folder of the group, holding the owner's 0664 group
// files: a member replaces them, alone, in a set (with its earlier files
// kept as copies, as on FAT, and a later rename failing, so that a copy
// comes back in the earlier file's place), or with named temporaries.
// Every file ends in the group with its mode, and the owner writes it
// again.
TEST_F(WholeFileTest, AMembersSaveKeepsTheGroupOfTheFileItReplaces) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const fs::path shared = dir_ / "shared";
  const struct Case {
    const char* what;
    bool inSet;
    bool named;
    bool copiesBack;  // the set fails at its second rename: the earlier files come back as copies
  } cases[] = {
      {"the whole-file writer", false, false, false},
      {"named temporaries", false, true, false},
      {"a set", true, false, false},
      {"a set put back from copies", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(shared);
    MakeFolders(shared);
    ASSERT_EQ(chown(shared.c_str(), kOwner, kGroup), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0775), 0);
    const fs::path files[] = {shared / "b.bmp", shared / "c.bmp"};
    for (const fs::path& f : files) {
      std::ofstream(f) << "the owner's";
      ASSERT_EQ(chown(f.c_str(), kOwner, kGroup), 0);
      ASSERT_EQ(chmod(f.c_str(), 0664), 0);
    }
    const std::string mine = "the member's";
    const int st = InChild([&] {
      alarm(20);
      if (!BecomeMember(kMember, kMember, kGroup)) _exit(3);
      WholeFile_ForceNamedTemporaries(c.named);
      bool ok;
      if (c.inSet) {
        Placing_ForceCopies(c.copiesBack);
        if (c.copiesBack) Placing_FailRename(2);
        WholeFileSet set;
        ok = WholeFile_Write(files[0].c_str(), mine.data(), mine.size()) &&
             WholeFile_Write(files[1].c_str(), mine.data(), mine.size()) && set.Commit();
      } else {
        ok = WholeFile_Write(files[0].c_str(), mine.data(), mine.size());
      }
      _exit(ok == !c.copiesBack ? 0 : 2);
    });
    ASSERT_TRUE(WIFEXITED(st));
    ASSERT_EQ(WEXITSTATUS(st), 0);
    for (const fs::path& f : files) {
      SCOPED_TRACE(f.filename().string());
      struct stat s;
      ASSERT_EQ(stat(f.c_str(), &s), 0);
      EXPECT_EQ(s.st_gid, kGroup);
      EXPECT_EQ(s.st_mode & 07777, 0664u);
    }
    if (!c.copiesBack) {
      EXPECT_EQ(TextOf(files[0]), mine);
    }
    // The owner's next save there.
    const std::string again = "the owner's again";
    const int owner = InChild([&] {
      alarm(20);
      if (!BecomeMember(kOwner, kGroup, kGroup)) _exit(3);
      _exit(WholeFile_Write(files[0].c_str(), again.data(), again.size()) ? 0 : 2);
    });
    ASSERT_TRUE(WIFEXITED(owner));
    EXPECT_EQ(WEXITSTATUS(owner), 0);
    EXPECT_EQ(TextOf(files[0]), again);
    EXPECT_EQ(Entries(shared), (std::vector<std::string>{"b.bmp", "c.bmp"}));
  }
}

// Where the caller is no member of the earlier file's group, a file it
// makes in that file's place is its own (owner and group) and takes no
// set-user or set-group bit of the earlier owner's: a set whose earlier
// files come back as copies (as on FAT) after a failed rename; the other
// mode bits stay. Root's copies keep owner, group and every bit.
TEST_F(WholeFileTest, ACopyByAnOutsiderKeepsNoSetIdBitOfAnOwnerOrGroupItCannotKeep) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const fs::path shared = dir_ / "open";
  const fs::path files[] = {shared / "tool", shared / "other"};
  MakeFolders(shared);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  const struct Case {
    uid_t caller;
    uid_t uid;
    gid_t gid;
    mode_t mode;
  } cases[] = {
      {kMember, kMember, kMember, 0777},  // an outsider
      {0, kOwner, kGroup, 06777},         // root
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller);
    for (const fs::path& f : files) {
      fs::remove(f);
      std::ofstream(f) << "earlier";
      ASSERT_EQ(chown(f.c_str(), kOwner, kGroup), 0);
      ASSERT_EQ(chmod(f.c_str(), 06777), 0);
    }
    const std::string fresh = "fresh";
    const int st = InChild([&] {
      alarm(20);
      if (c.caller != 0 && !BecomeMember(c.caller, c.caller, c.caller)) _exit(3);
      Placing_ForceCopies(true);
      Placing_FailRename(2);
      WholeFileSet set;
      const bool ok = WholeFile_Write(files[0].c_str(), fresh.data(), fresh.size()) &&
                      WholeFile_Write(files[1].c_str(), fresh.data(), fresh.size()) && set.Commit();
      _exit(ok ? 2 : 0);
    });
    ASSERT_TRUE(WIFEXITED(st));
    ASSERT_EQ(WEXITSTATUS(st), 0);
    struct stat s;
    ASSERT_EQ(stat(files[0].c_str(), &s), 0);
    EXPECT_EQ(TextOf(files[0]), "earlier");
    EXPECT_EQ(s.st_uid, c.uid);
    EXPECT_EQ(s.st_gid, c.gid);
    EXPECT_EQ(s.st_mode & 07777, c.mode);
  }
}

// A user's save over its own set-user-id or set-group-id file (of its own
// group, or of a group it is a member of) keeps those bits, as a file it
// writes in place would lose them only to another's hand: the mode is
// given after the owner and group (a change of either clears them) and
// after the bytes (a write by one without CAP_FSETID clears them too).
// Alone, with named temporaries, in a set, and staged through a link to
// the file (the temporary a set places beside the file a link names).
TEST_F(WholeFileTest, AUsersSaveOverItsOwnSetIdFileKeepsItsSetIdBits) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const fs::path mine = dir_ / "mine";
  const fs::path files[] = {mine / "tool", mine / "other"};
  const struct Case {
    const char* what;
    mode_t mode;
    gid_t gid;
    bool named;
    bool inSet;
    bool throughLink = false;
  } cases[] = {
      {"set-user-id", 04755, kMember, false, false},
      {"set-group-id, its own group", 02755, kMember, false, false},
      {"set-group-id, a group it is a member of", 02775, kGroup, false, false},
      {"both, named temporaries", 06755, kGroup, true, false},
      {"both, in a set", 06711, kMember, false, true},
      {"set-user-id, in a set, named temporaries", 04700, kMember, true, true},
      {"both, staged through a link", 06755, kGroup, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(mine);
    MakeFolders(mine);
    ASSERT_EQ(chown(mine.c_str(), kMember, kMember), 0);
    for (const fs::path& f : files) {
      std::ofstream(f) << "earlier";
      ASSERT_EQ(chown(f.c_str(), kMember, c.gid), 0);
      ASSERT_EQ(chmod(f.c_str(), c.mode), 0);
    }
    if (c.throughLink) {
      fs::create_symlink("tool", mine / "lnk");
      ASSERT_EQ(lchown((mine / "lnk").c_str(), kMember, kMember), 0);
    }
    const std::string fresh(10000, 'f');  // more than one write of the stream
    const int st = InChild([&] {
      alarm(20);
      if (!BecomeMember(kMember, kMember, kGroup)) _exit(3);
      WholeFile_ForceNamedTemporaries(c.named);
      bool ok;
      if (c.throughLink) {
        // The temporary beside the file is what the placing names: its mode.
        std::ofstream(mine / ".avm7-7.tmp") << fresh;
        const int folder = open(mine.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        PlacingEntry e;
        e.to = "lnk";
        int held = -1;
        const int staged = folder < 0 ? -1 : Placing_StageThrough(folder, ".avm7-7.tmp", &e, &held);
        struct stat s;
        if (staged < 0 || fstat(staged, &s) != 0) _exit(4);
        const bool same = (s.st_mode & 07777) == c.mode && s.st_uid == kMember && s.st_gid == c.gid &&
                          s.st_size == static_cast<off_t>(fresh.size());
        ok = Placing_RemoveHeld(held, e.through, staged) && unlinkat(folder, ".avm7-7.tmp", 0) == 0;
        _exit(!ok ? 2 : same ? 0 : 5);
      }
      if (c.inSet) {
        WholeFileSet set;
        ok = WholeFile_Write(files[0].c_str(), fresh.data(), fresh.size()) &&
             WholeFile_Write(files[1].c_str(), fresh.data(), fresh.size()) && set.Commit();
      } else {
        ok = WholeFile_Write(files[0].c_str(), fresh.data(), fresh.size());
      }
      _exit(ok ? 0 : 2);
    });
    ASSERT_TRUE(WIFEXITED(st));
    ASSERT_EQ(WEXITSTATUS(st), 0) << "5: the staged temporary lost a bit, its owner or a byte";
    if (c.throughLink) {
      EXPECT_EQ(Entries(mine), (std::vector<std::string>{"lnk", "other", "tool"}));
      continue;
    }
    for (size_t i = 0; i < (c.inSet ? 2u : 1u); ++i) {
      const fs::path& f = files[i];
      SCOPED_TRACE(f.filename().string());
      struct stat s;
      ASSERT_EQ(stat(f.c_str(), &s), 0);
      EXPECT_EQ(TextOf(f), fresh);
      EXPECT_EQ(s.st_uid, kMember);
      EXPECT_EQ(s.st_gid, c.gid);
      EXPECT_EQ(s.st_mode & 07777, c.mode);
    }
    EXPECT_EQ(Entries(mine), (std::vector<std::string>{"other", "tool"}));
  }
}

}  // namespace whole_file_owner
