// Where a record's names lie, and which files they hold: the folder checks,
// the set folders opened once through a descriptor, and the checks that a
// name holds the very file a placing made or replaced.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/name_trust.h"
#include "frame/placing_internal.h"

namespace placing {
namespace {

// The mount a descriptor's file lies on; false where the kernel does not say.
bool MountOf(int fd, uint64_t* id) {
#ifdef STATX_MNT_ID
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID)) {
    *id = sx.stx_mnt_id;
    return true;
  }
#endif
  (void)fd;
  (void)id;
  return false;
}

}  // namespace

// A name of the folder (links not followed); a folder of -1 (a set folder
// that is not there) holds none.
bool Exists(int folder, const std::string& path) {
  struct stat st;
  if (folder == -1) {
    errno = ENOENT;
    return false;
  }
  return fstatat(folder, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The folder's path, for messages.
std::string PathOf(int folder) {
  char self[40], buf[PATH_MAX + 1];
  snprintf(self, sizeof self, "/proc/self/fd/%d", folder);
  const ssize_t n = readlink(self, buf, PATH_MAX);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(".");
}

std::string ChangeOf(int folder, const std::string& name, const PlacingEntry* entry) {
  struct stat st;
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? "it was removed since the placing" : std::string();
  if (st.st_uid != geteuid())
    return std::string("it is ") + NameTrust_Kind(st) + " of " +
           (st.st_uid == 0 ? std::string("root") : "user " + std::to_string(st.st_uid)) +
           ", put there since the placing";
  // The very file the placing knew, with other bytes now.
  auto was = [&](const PlacingFileId& id) { return id.known() && st.st_ino == id.ino && st.st_size != id.size; };
  if (entry != nullptr && S_ISREG(st.st_mode) && (was(entry->made) || was(entry->earlier) || was(entry->keptFile)))
    return "it was written into since the placing";
  return std::string();
}

std::string WhoseNow(int folder, const std::string& name, const PlacingEntry* entry) {
  const std::string change = ChangeOf(folder, name, entry);
  return change.empty() ? "was the folder copied or restored?" : change;
}

// The folder's regular file `name` (links not followed) is the one id
// tells; errno ENOENT when there is none.
bool Matches(int folder, const std::string& name, const PlacingFileId& id) {
  struct stat st;
  if (!Exists(folder, name)) return false;
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  errno = ESTALE;
  return id.known() && S_ISREG(st.st_mode) && st.st_ino == id.ino && st.st_size == id.size;
}

// Written by the caller or root, and by no one else.
bool Trusted(const struct stat& st) { return Trusted(st, geteuid()); }
bool Trusted(const struct stat& st, uid_t as) {
  return (st.st_uid == as || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A set folder of the folder that the caller (or root) made and no one else
// may write into. One gone already (removed once an earlier try finished)
// is harmless: its names are missing too.
bool TrustedSetFolder(int folder, const std::string& name, uid_t as) {
  struct stat st;
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  return S_ISDIR(st.st_mode) && Trusted(st, as);
}

Places::~Places() {
  for (const Set& s : sets_)
    if (s.fd >= 0) close(s.fd);
}

bool Places::Open(const PlacingRecord& record, std::string* why) { return Open(record, why, geteuid()); }

bool Places::Open(const PlacingRecord& record, std::string* why, uid_t as) {
  struct stat top;
  uint64_t topMount = 0;
  const bool hasMount = MountOf(folder_, &topMount);
  if (fstat(folder_, &top) != 0) {
    *why = strerror(errno);
    return false;
  }
  for (const PlacingEntry& e : record.entries)
    for (const std::string* path : {&e.from, &e.kept}) {
      const size_t slash = path->find('/');
      if (slash == std::string::npos) continue;
      const std::string name = path->substr(0, slash);
      bool known = false;
      for (const Set& s : sets_) known = known || s.name == name;
      if (known) continue;
      const int fd = openat(folder_, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 && errno != ENOENT) {
        *why = "its set folder " + name + " is no folder (" + strerror(errno) + ")";
        return false;
      }
      sets_.push_back({name, fd});
      if (fd < 0) continue;
      struct stat st;
      uint64_t mount = 0;
      if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || !Trusted(st, as)) {
        *why = "its set folder " + name + " may be another user's";
        return false;
      }
      if (st.st_dev != top.st_dev || (hasMount && MountOf(fd, &mount) && mount != topMount)) {
        *why = "its set folder " + name + " is another mount";
        return false;
      }
    }
  return true;
}

Where Places::At(const std::string& path) const {
  Where w;
  const size_t slash = path.find('/');
  if (slash == std::string::npos) {
    w.dir = folder_;
    w.name = path;
    return w;
  }
  const std::string set = path.substr(0, slash);
  w.name = path.substr(slash + 1);
  for (const Set& s : sets_)
    if (s.name == set) w.dir = s.fd;
  return w;
}

bool Exists(const Where& w) { return Exists(w.dir, w.name); }
bool Matches(const Where& w, const PlacingFileId& id) { return Matches(w.dir, w.name, id); }

// The two regular files hold the same bytes (links not followed).
bool SameBytes(const Where& a, const Where& b) {
  const int x = OpenRegular(a.dir, a.name);
  if (x < 0) return false;
  const int y = OpenRegular(b.dir, b.name);
  bool same = false;
  struct stat sx, sy;
  if (y >= 0 && fstat(x, &sx) == 0 && fstat(y, &sy) == 0 && sx.st_size == sy.st_size) {
    std::vector<char> bx(65536), by(65536);
    same = true;
    for (off_t at = 0; same && at < sx.st_size;) {
      const ssize_t n = pread(x, bx.data(), bx.size(), at);
      const ssize_t m = n > 0 ? pread(y, by.data(), static_cast<size_t>(n), at) : -1;
      same = n > 0 && m == n && memcmp(bx.data(), by.data(), static_cast<size_t>(n)) == 0;
      at += n > 0 ? n : 0;
    }
  }
  if (y >= 0) close(y);
  close(x);
  return same;
}

// The second name holds the earlier file the placing kept: the file it
// recorded there (or, in a record of the earlier form, the earlier file
// itself, of which it was a hard link).
bool KeptHeld(const Where& kept, const PlacingEntry& e) {
  return (e.keptFile.known() && Matches(kept, e.keptFile)) || Matches(kept, e.earlier);
}

// The name holds the very earlier file: the one replaced, or (renamed back)
// its second name's own.
bool HoldsEarlier(const Where& name, const PlacingEntry& e) {
  return Matches(name, e.earlier) || (e.keptFile.known() && Matches(name, e.keptFile));
}

// A folder in which another user than its owner may make, remove and swap
// names under a step: writable by its group or by others, without the
// sticky bit.
bool OpenToOthers(int folder) {
  struct stat st;
  return fstat(folder, &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
}

}  // namespace placing
