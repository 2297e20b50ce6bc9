// What every reader and writer of a folder does first: the folder's lock,
// the completing of a record another run left, and the sweep of what gone
// runs left behind.
#include "frame/placing_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "frame/log.h"
#include "frame/name_trust.h"
#include "frame/placing_internal.h"

namespace placing {
namespace {

// The folders this thread holds locked.
thread_local std::vector<std::pair<dev_t, ino_t>> t_locked;

// What a run of avmhost puts in its set folder: its live file, the set's
// files (tables, configuration, the picture), second names, links to a
// data folder's table folders, and what the library's placing makes there.
// All of it the caller's; but in a run's own set folder (own: it holds the
// run's live file) a regular file may be another user's: a second name of
// that user's earlier file (a hard link, which its removal leaves whole),
// or a new file given the earlier one's owner.
bool HoldsOnlyARunsFiles(int dir, bool own) {
  const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (d == nullptr) {
    if (fd >= 0) close(fd);
    return false;
  }
  bool only = true;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        (st.st_uid != geteuid() && !(own && S_ISREG(st.st_mode)))) {
      only = false;
      break;
    }
    auto endsWith = [&](const char* tail) {
      const size_t n = strlen(tail);
      return name.size() > n && name.compare(name.size() - n, n, tail) == 0;
    };
    const bool runs = name == kPlacingLiveName || name == kPlacingRecordName || name == kRecordNew ||
                      (name.compare(0, 6, ".kept-") == 0 && name.size() > 6) || KeptName(name) ||
                      RunsOwnName(e->d_name) || S_ISLNK(st.st_mode) ||
                      (S_ISREG(st.st_mode) && (endsWith(".krv") || endsWith(".bmp") ||
                                               name == "globalimage_base.txt" || name == "table.txt"));
    if (!runs) {
      only = false;
      break;
    }
  }
  closedir(d);
  return only;
}

}  // namespace
}  // namespace placing

FolderLock::FolderLock(int folder, bool wait) {
  struct stat st;
  if (fstat(folder, &st) != 0) return;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  fd_ = placing::OpenReadable(folder);
  for (const auto& held : placing::t_locked)
    if (held.first == dev_ && held.second == ino_) {
      reentered_ = true;
      return;
    }
  if (fd_ < 0) return;
  int r;
  while ((r = flock(fd_, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (r != 0 && errno == EWOULDBLOCK) {
    busy_ = true;
    return;
  }
  owner_ = true;
  placing::t_locked.emplace_back(dev_, ino_);
}

FolderLock::~FolderLock() {
  const int err = errno;
  if (owner_) {
    for (auto it = placing::t_locked.begin(); it != placing::t_locked.end(); ++it)
      if (it->first == dev_ && it->second == ino_) {
        placing::t_locked.erase(it);
        break;
      }
  }
  if (fd_ >= 0) close(fd_);  // the lock goes with the descriptor
  errno = err;
}

bool Placing_Complete(int folder) {
  PlacingRecord record;
  std::string why, owner;
  bool forAPerson = false;
  int read = placing::ReadRecord(folder, &record, &why, &owner, &forAPerson);
  if (read == 0) return true;
  // Followed in a folder others may write into as in any other: every step
  // acts through descriptors of checked folders and only on the very file
  // it knows, and a link is followed only where its owner is trusted there,
  // so another user swapping names reaches only names of this folder, which
  // it may change anyway.
  placing::Places places(folder);
  if (read > 0 && !places.Open(record, &why)) read = -1;
  const std::string dir = placing::PathOf(folder);
  if (read < 0 && forAPerson) {
    // Its owner's run could neither finish nor take back its placing: what
    // to do is the owner's, who alone may read what it keeps.
    AvmLog("placing record %s/%s is left as it is, and the files it names: %s: saves of sets into %s are refused "
           "until %s puts back by hand what should stay, then removes the record\n", dir.c_str(),
           kPlacingRecordName, why.c_str(), dir.c_str(), owner.c_str());
    return false;
  }
  if (read < 0 && !owner.empty()) {
    // Another user's run left it (in a folder both may write): that user's
    // next run there finishes it; removing it would keep whatever mix it
    // stands over.
    AvmLog("placing record %s/%s is left as it is, and the files it names: %s: saves of sets into %s are refused "
           "until %s's next run there finishes it\n", dir.c_str(), kPlacingRecordName, why.c_str(), dir.c_str(),
           owner.c_str());
    return false;
  }
  if (read < 0) {
    AvmLog("placing record %s/%s is left as it is, and the files it names: %s: saves of sets into %s are refused "
           "until it is removed\n", dir.c_str(), kPlacingRecordName, why.c_str(), dir.c_str());
    return false;
  }
  AvmLog("finishing the placing another run left in %s (%s)\n", dir.c_str(),
         record.back ? "back" : "forward");
  std::string failed, stale;
  if (!record.back && placing::Forward(places, record, &failed)) {
    if (placing::Finish(places, record, &failed)) return true;
    placing::LeaveForAPerson(folder);
    AvmLog("placing record %s/%s is left as it is, and the files it names: the second name %s cannot be known "
           "safe to remove: saves of sets into %s are refused until the record is removed (put back by hand first "
           "what should stay)\n", dir.c_str(), kPlacingRecordName, failed.c_str(), dir.c_str());
    return false;
  }
  if (!record.back) {
    // A name that holds neither file: the one to name should going back
    // be refused too (another entry's second name may be gone already).
    if (errno == ESTALE) stale = failed;
    // A name that changed since the placing is the cause, said as such.
    std::string cause;
    if (errno == ESTALE)
      for (const PlacingEntry& e : record.entries) {
        if (e.to != failed || (e.kind != 'N' && e.kind != 'R')) continue;
        cause = placing::ChangeOf(folder, failed, &e);
        if (cause.empty() && placing::Changed(places, e))
          cause = "it holds neither the file the placing made nor the earlier one";
      }
    if (!cause.empty())
      AvmLog("placing %s could not be finished: %s; the earlier files go back\n", failed.c_str(), cause.c_str());
    else
      AvmLog("placing %s could not be finished (%s); the earlier files go back\n", failed.c_str(), strerror(errno));
    record.back = true;
    if (!Placing_WriteRecord(folder, record)) {
      AvmLog("placing record cannot be rewritten: %s\n", strerror(errno));
      return false;
    }
  }
  const int back = placing::Back(places, record, &failed);
  if (back == 0) {
    AvmLog("an earlier set cannot be put back: %s; its record stays for the next try\n", strerror(errno));
    return false;
  }
  if (back < 0) {
    placing::LeaveForAPerson(folder);
    // A link on the way from an entry's name that may not be followed is
    // said as such: one the entry's own link leads through, at any part of
    // the path, or one put at the name.
    std::string target, link;
    int d = -1;
    if (placing::FollowLink(folder, failed, &d, &target, &link)) close(d);
    if (!link.empty())
      AvmLog("placing record %s/%s is left as it is, and the files it names: %s; each earlier file keeps its second "
             "name in the record: put back by hand what should stay, then remove the record\n",
             dir.c_str(), kPlacingRecordName, link.c_str());
    else {
      const std::string& name = stale.empty() ? failed : stale;
      const PlacingEntry* entry = nullptr;
      for (const PlacingEntry& e : record.entries)
        if (e.to == name) entry = &e;
      AvmLog("placing record %s/%s is left as it is, and the files it names: %s holds neither the file the placing "
             "made nor the earlier one (%s); each earlier file keeps its second name in the record: put back by hand "
             "what should stay, then remove the record\n",
             dir.c_str(), kPlacingRecordName, (dir + "/" + name).c_str(),
             placing::WhoseNow(folder, name, entry).c_str());
    }
    return false;
  }
  if (!placing::Finish(places, record, &failed)) {
    placing::LeaveForAPerson(folder);
    AvmLog("placing record %s/%s is left as it is, and the files it names: the second name %s cannot be known "
           "safe to remove: saves of sets into %s are refused until the record is removed (put back by hand first "
           "what should stay)\n", dir.c_str(), kPlacingRecordName, failed.c_str(), dir.c_str());
    return false;
  }
  return true;
}

void Placing_RemoveLeftovers(int folder) {
  const int err = errno;
  const int fd = placing::OpenReadable(folder);
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    if (fd >= 0) close(fd);
    errno = err;
    return;
  }
  std::vector<std::string> names;
  const bool shared = placing::OpenToOthers(folder);
  while (const dirent* e = readdir(dir)) {
    if (placing::KeptName(e->d_name) || strcmp(e->d_name, placing::kRecordNew) == 0) {
      names.push_back(e->d_name);
      continue;
    }
    if (!placing::RunsOwnName(e->d_name)) continue;
    // Live while its maker holds its lock, in whatever PID namespace.
    const int t = openat(folder, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (t < 0) continue;
    struct stat st;
    if (fstat(t, &st) == 0 && S_ISDIR(st.st_mode)) {
      // A set folder's maker holds the lock of a file inside it (the folder
      // itself is locked by whoever writes into it); one without that file
      // was left before its maker could make it. Only the caller's own, and
      // only while it holds nothing but what such a run puts there.
      const int live = openat(t, kPlacingLiveName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      // Where others may rename names of this folder, any folder of the
      // caller's may be put under a set folder's name: only one that no one
      // else may write into and that holds a run's live file is a run's
      // (one that holds nothing goes as it is). Such a run's own folder
      // goes whatever second names it holds.
      struct stat ls;
      const bool own = (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && live >= 0 && fstat(live, &ls) == 0 &&
                       S_ISREG(ls.st_mode);
      const bool run = !shared || own;
      if ((live < 0 || flock(live, LOCK_EX | LOCK_NB) == 0) && st.st_uid == geteuid() &&
          placing::HoldsOnlyARunsFiles(t, own)) {
        if (run)
          Placing_RemoveTree(folder, e->d_name);
        else
          unlinkat(folder, e->d_name, AT_REMOVEDIR);
      }
      if (live >= 0) close(live);
    } else if (S_ISREG(st.st_mode) && flock(t, LOCK_EX | LOCK_NB) == 0) {
      unlinkat(folder, e->d_name, 0);
    }
    close(t);
  }
  closedir(dir);
  for (const std::string& name : names) unlinkat(folder, name.c_str(), 0);
  errno = err;
}

void Placing_Settle(int folder) {
  const int err = errno;
  FolderLock lock(folder);
  // Within this thread's own placing there (a file it writes on the way):
  // that placing settled the folder, and its names are not leftovers.
  if (!lock.reentered() && Placing_Complete(folder)) Placing_RemoveLeftovers(folder);
  errno = err;
}

void Placing_SettleIfFree(int folder) {
  const int err = errno;
  FolderLock lock(folder, false);
  if (lock.held() && !lock.reentered() && Placing_Complete(folder)) Placing_RemoveLeftovers(folder);
  errno = err;
}

void Placing_SettleFolderOf(const char* path) {
  if (path == nullptr || path[0] == '\0') return;
  const int err = errno;
  const std::string p = path;
  const size_t slash = p.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    // Only a folder with a record is locked: a reader pays one look.
    if (placing::Exists(fd, kPlacingRecordName)) {
      FolderLock lock(fd);
      if (!lock.reentered()) Placing_Complete(fd);
    }
    close(fd);
  }
  errno = err;
}
