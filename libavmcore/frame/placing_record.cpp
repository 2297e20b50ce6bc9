#include "frame/placing_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "frame/log.h"

namespace {

constexpr char kRecordHead[] = "avm-set 3";
// The earlier form, without the second name's own file: still followed.
constexpr char kRecordHeadV2[] = "avm-set 2";
constexpr char kRecordNew[] = ".avm-set.new";
constexpr size_t kRecordMax = 1 << 20;

std::atomic<int> g_killAfter{0};
std::atomic<int> g_failRename{0};
std::atomic<void (*)(const char*)> g_trace{nullptr};
std::atomic<unsigned> g_throughCount{0};

std::atomic<int> g_failCount{0};

// Test support: whether this rename is one made to fail.
bool RenameFails() {
  if (g_failRename.load() > 0 && g_failRename.fetch_sub(1) == 1) return true;
  return g_failCount.load() > 0 && g_failRename.load() == 0 && g_failCount.fetch_sub(1) > 0;
}

void Step() { Placing_Step(); }

void Trace(const char* what) {
  if (auto trace = g_trace.load()) trace(what);
}

// The folders this thread holds locked.
thread_local std::vector<std::pair<dev_t, ino_t>> t_locked;

int OpenReadable(int folder) { return openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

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

PlacingFileId IdOf(const struct stat& st) {
  PlacingFileId id;
  id.ino = st.st_ino;
  id.size = st.st_size;
  return id;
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
bool Trusted(const struct stat& st) {
  return (st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Digits from p on: past them, or null without any.
const char* AfterDigits(const char* p) {
  if (*p < '0' || *p > '9') return nullptr;
  while (*p >= '0' && *p <= '9') ++p;
  return p;
}

// prefix D "-" D suffix, exactly.
bool NumberedName(const std::string& name, const char* prefix, const char* suffix) {
  const size_t n = strlen(prefix);
  if (name.compare(0, n, prefix) != 0) return false;
  const char* p = AfterDigits(name.c_str() + n);
  if (p == nullptr || *p++ != '-' || (p = AfterDigits(p)) == nullptr) return false;
  return strcmp(p, suffix) == 0;
}

// The library's temporaries and hidden names, and the temporaries beside a
// link's file: ".avm" D "-" D ".tmp".
bool TemporaryName(const std::string& name) { return NumberedName(name, ".avm", ".tmp"); }
// The library's second names: ".avm-kept-" D "-" D.
bool KeptName(const std::string& name) { return NumberedName(name, kPlacingKeptPrefix, ""); }
// avmhost's set folders: ".avmhost-" D "-" D "-set".
bool SetFolderName(const std::string& name) { return NumberedName(name, ".avmhost-", "-set"); }

bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\0", 2)) == name.npos;
}

// A name a set places: a plain name of the folder, none of a placing's own.
bool TargetName(const std::string& name) { return PlainName(name) && name.compare(0, 4, ".avm") != 0; }

// A set folder of the folder that the caller (or root) made and no one else
// may write into. One gone already (removed once an earlier try finished)
// is harmless: its names are missing too.
bool TrustedSetFolder(int folder, const std::string& name) {
  struct stat st;
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  return S_ISDIR(st.st_mode) && Trusted(st);
}

// "DIR/NAME" of a set folder: its parts, when path is one.
bool InSetFolder(int folder, const std::string& path, std::string* name) {
  const size_t slash = path.find('/');
  if (slash == std::string::npos) return false;
  *name = path.substr(slash + 1);
  return SetFolderName(path.substr(0, slash)) && PlainName(*name) && TrustedSetFolder(folder, path.substr(0, slash));
}

// A new file's hidden name: the library's temporary, or a file of
// avmhost's set folder.
bool FromPath(int folder, const std::string& path) {
  std::string name;
  if (TemporaryName(path)) return true;
  return InSetFolder(folder, path, &name) && name[0] != '.';
}

// An earlier file's second name: the library's, or ".kept-NAME" in
// avmhost's set folder.
bool KeptPath(int folder, const std::string& path) {
  std::string name;
  if (KeptName(path)) return true;
  return InSetFolder(folder, path, &name) && name.compare(0, 6, ".kept-") == 0 && name.size() > 6;
}

// "INO:SIZE", or "-" for none.
std::string IdText(const PlacingFileId& id) {
  return id.known() ? std::to_string(id.ino) + ":" + std::to_string(id.size) : std::string("-");
}

bool ParseId(const std::string& text, PlacingFileId* id) {
  *id = PlacingFileId();
  if (text == "-") return true;
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() || colon > 20 || text.size() - colon > 20)
    return false;
  unsigned long long ino = 0, size = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == colon) continue;
    if (text[i] < '0' || text[i] > '9') return false;
    unsigned long long& v = i < colon ? ino : size;
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
  }
  if (size > static_cast<unsigned long long>(INT64_MAX)) return false;
  id->ino = static_cast<ino_t>(ino);
  id->size = static_cast<off_t>(size);
  return true;
}

// Checks an entry against the names a placing makes; false when it names
// anything else.
bool EntrySound(int folder, const PlacingEntry& e) {
  if (!TargetName(e.to) || !e.made.known()) return false;
  switch (e.kind) {
    case 'N':
      return FromPath(folder, e.from) && e.kept.empty() && e.through.empty() && !e.earlier.known() &&
             !e.keptFile.known();
    case 'R':
      return FromPath(folder, e.from) && KeptPath(folder, e.kept) && e.through.empty() && e.earlier.known();
    case 'L':
      return e.from.empty() && KeptPath(folder, e.kept) && TemporaryName(e.through) && e.earlier.known();
    case 'M':
      return e.from.empty() && e.kept.empty() && TemporaryName(e.through) && !e.earlier.known() &&
             !e.keptFile.known();
    default:
      return false;
  }
}

// 0: no record; 1: read; -1: not one to follow, with why.
int ReadRecord(int folder, PlacingRecord* record, std::string* why) {
  const int fd = openat(folder, kPlacingRecordName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    *why = strerror(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *why = "not a regular file";
    return -1;
  }
  if (!Trusted(st)) {
    close(fd);
    char text[96];
    snprintf(text, sizeof text, "owned by user %u with mode %03o, it may be another user's", st.st_uid,
             static_cast<unsigned>(st.st_mode & 0777));
    *why = text;
    return -1;
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() <= kRecordMax) text.append(buf, static_cast<size_t>(n));
  close(fd);
  *why = "not a placing's record";
  if (n < 0 || text.size() > kRecordMax) return -1;
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) return -1;  // every line ends
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (lines.size() < 2 || lines.back() != "end") return -1;
  size_t fields = 8;
  if (lines[0] == std::string(kRecordHead) + " forward" || lines[0] == std::string(kRecordHeadV2) + " forward")
    record->back = false;
  else if (lines[0] == std::string(kRecordHead) + " back" || lines[0] == std::string(kRecordHeadV2) + " back")
    record->back = true;
  else
    return -1;
  if (lines[0].compare(0, sizeof kRecordHeadV2 - 1, kRecordHeadV2) == 0) fields = 7;
  *why = "it names what no placing makes";
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    std::vector<std::string> f;
    size_t p = 0;
    for (;;) {
      const size_t tab = lines[i].find('\t', p);
      f.push_back(lines[i].substr(p, tab == std::string::npos ? std::string::npos : tab - p));
      if (tab == std::string::npos) break;
      p = tab + 1;
    }
    if (f.size() != fields || f[0].size() != 1) return -1;
    PlacingEntry e;
    e.kind = f[0][0];
    e.from = f[1] == "-" ? std::string() : f[1];
    e.to = f[2];
    e.kept = f[3] == "-" ? std::string() : f[3];
    e.through = f[4] == "-" ? std::string() : f[4];
    if (!ParseId(f[5], &e.made) || !ParseId(f[6], &e.earlier) || (fields == 8 && !ParseId(f[7], &e.keptFile)) ||
        !EntrySound(folder, e))
      return -1;
    record->entries.push_back(e);
  }
  return 1;
}

// A name a run of the library or of avmhost makes for the time it runs:
// "." tag id "-" count ".tmp" (temporaries and hidden names),
// ".avmhost-probe-" id, and avmhost's set folders ".avmhost-" id "-" count
// "-set". Each is live while its maker holds its lock.
bool RunsOwnName(const char* name) {
  if (name[0] != '.') return false;
  const char* p = name + 1;
  if (strncmp(p, "avmhost-probe-", 14) == 0) {
    p = AfterDigits(p + 14);
    return p != nullptr && *p == '\0';
  }
  bool tagged = false;
  for (const char* tag : {"avmhost-", "avm", "six", "modcp"}) {
    const size_t n = strlen(tag);
    if (strncmp(p, tag, n) == 0) {
      p += n;
      tagged = true;
      break;
    }
  }
  if (!tagged || (p = AfterDigits(p)) == nullptr) return false;
  const bool host = strncmp(name, ".avmhost-", 9) == 0;
  if (host && strcmp(p, "-set") == 0) return true;  // a set folder of an earlier avmhost
  if (*p++ != '-' || (p = AfterDigits(p)) == nullptr) return false;
  return strcmp(p, ".tmp") == 0 || (host && strcmp(p, "-set") == 0);
}

// What a run of avmhost puts in its set folder: its live file, the set's
// files (tables, configuration, the picture), second names, links to a
// data folder's table folders, and what the library's placing makes there.
// All of it the caller's.
bool HoldsOnlyARunsFiles(int dir) {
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
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != geteuid()) {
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

// The path of the file a link of the folder names, links followed (each
// relative target from the link's folder); empty when the folder's own
// path is not known.
std::string NamedBy(int folder, const std::string& name) {
  char self[40], buf[PATH_MAX + 1];
  snprintf(self, sizeof self, "/proc/self/fd/%d", folder);
  ssize_t n = readlink(self, buf, PATH_MAX);
  if (n <= 0) return std::string();
  std::string path = std::string(buf, static_cast<size_t>(n)) + "/" + name;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    n = readlink(path.c_str(), buf, PATH_MAX);
    if (n <= 0) break;
    const std::string next(buf, static_cast<size_t>(n));
    path = next[0] == '/' ? next : path.substr(0, path.rfind('/')) + "/" + next;
  }
  return path;
}

// The folder (its own descriptor) and name of the file the folder's link
// `link` leads to; false with errno set when `link` is no link or the
// folder is not there.
bool FollowLink(int folder, const std::string& link, int* dir, std::string* base) {
  struct stat st;
  if (fstatat(folder, link.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISLNK(st.st_mode)) {
    errno = ESTALE;
    return false;
  }
  const std::string target = NamedBy(folder, link);
  const size_t slash = target.rfind('/');
  if (slash == std::string::npos) {
    errno = ENOENT;
    return false;
  }
  *base = target.substr(slash + 1);
  *dir = open(slash == 0 ? "/" : target.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return *dir >= 0;
}

// The folder's regular file `name` opened for reading, links not followed
// and never waiting (a FIFO put there is refused); -1 with errno set.
int OpenRegular(int folder, const std::string& name) {
  if (folder == -1) {
    errno = ENOENT;
    return -1;
  }
  const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// Every byte of in to out, then out synced; false with errno set.
bool CopyAll(int in, int out) {
  char buf[65536];
  ssize_t n;
  while ((n = read(in, buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    for (ssize_t at = 0; at < n;) {
      const ssize_t w = write(out, buf + at, static_cast<size_t>(n - at));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (w == 0) errno = EIO;
        return false;
      }
      at += w;
    }
  }
  return fsync(out) == 0;
}

// A temporary in dir holding every byte of the folder's file `from`, synced,
// with the owner, permissions and attributes of dir's file `base` where
// there is one; its writer's lock held. -1 with errno set.
int TemporaryCopy(int folder, const std::string& from, int dir, const std::string& base, std::string* temp) {
  const int in = OpenRegular(folder, from);
  if (in < 0) return -1;
  int out = -1;
  for (int k = 0; k < 100 && out < 0; ++k) {
    *temp = ".avm" + std::to_string(getpid()) + "-" + std::to_string(1000000 + g_throughCount++) + ".tmp";
    out = openat(dir, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0 && errno != EEXIST) break;
    if (out >= 0 && !Placing_HoldTemporary(dir, temp->c_str(), out)) {
      close(out);
      out = -1;
    }
  }
  struct stat earlier;
  if (out >= 0 && fstatat(dir, base.c_str(), &earlier, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(earlier.st_mode)) {
    (void)fchown(out, earlier.st_uid, earlier.st_gid);
    (void)fchmod(out, earlier.st_mode & 07777);
    const int file = openat(dir, base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (file >= 0) {
      Placing_KeepAttributes(out, ("/proc/self/fd/" + std::to_string(file)).c_str());
      close(file);
    }
  }
  if (out >= 0 && !CopyAll(in, out)) {
    const int err = errno;
    unlinkat(dir, temp->c_str(), 0);
    close(out);
    out = -1;
    errno = err;
  }
  const int err = errno;
  close(in);
  errno = err;
  return out;
}

// Puts the earlier bytes of folder's file `kept` back in place of dir's
// file `base`, which the placing wrote (checked again just before the
// rename). False with errno set.
bool PutBackThrough(int folder, const std::string& kept, int dir, const std::string& base,
                    const PlacingFileId& made) {
  std::string temp;
  const int out = TemporaryCopy(folder, kept, dir, base, &temp);
  if (out < 0) return false;
  bool ok = Matches(dir, base, made) && renameat(dir, temp.c_str(), dir, base.c_str()) == 0;
  const int err = errno;
  if (!ok) unlinkat(dir, temp.c_str(), 0);
  close(out);
  if (ok) Placing_SyncFolder(dir);
  errno = err;
  return ok;
}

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

// A name of a record, where the placing reaches it: the folder (the
// record's own, or a set folder's descriptor; -1 for a set folder not
// there) and the last name.
struct Where {
  int dir = -1;
  std::string name;
};

// The folders a record's names lie in: each set folder opened once,
// without following links, and checked; every step goes through these
// descriptors, so a set folder swapped for a link (or another folder)
// after the check is never reached.
class Places {
 public:
  explicit Places(int folder) : folder_(folder) {}
  ~Places() {
    for (const Set& s : sets_)
      if (s.fd >= 0) close(s.fd);
  }
  Places(const Places&) = delete;
  Places& operator=(const Places&) = delete;

  // Opens the set folders the record names. False, with *why, when one is
  // there but is not a folder of the caller's (or root's) that only its
  // owner may write, on the record's folder's own mount (a bind mount
  // would reach another folder).
  bool Open(const PlacingRecord& record, std::string* why) {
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
        if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || !Trusted(st)) {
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

  // Where a record's path lies.
  Where At(const std::string& path) const {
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
  int folder() const { return folder_; }

 private:
  struct Set {
    std::string name;
    int fd;
  };
  int folder_;
  std::vector<Set> sets_;
};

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

// Where an entry stands, as far as the files show it for sure.
enum class Stand {
  kEarlier,   // the earlier file (or no file, for a new name) holds the name
  kPlaced,    // the new file holds the name
  kNameGone,  // 'R': the name holds nothing; the earlier file is under its second name
  kUntold,    // neither can be known
};

Stand StandOf(const Places& places, const PlacingEntry& e) {
  if (e.kind == 'N' || e.kind == 'R') {
    const Where from = places.At(e.from), to{places.folder(), e.to};
    const Where kept = places.At(e.kept);
    // A hidden name renamed is gone: one still there was never renamed, and
    // the target was never touched by this placing.
    const bool unrenamed = Exists(from);
    if (!unrenamed && Matches(to, e.made)) return Stand::kPlaced;
    const bool named = Exists(to);
    if (!named && errno != ENOENT) return Stand::kUntold;
    // 'R' whose name was removed: the earlier file lives on under its
    // second name alone, and goes back.
    if (e.kind == 'R' && !named && KeptHeld(kept, e)) return Stand::kNameGone;
    if (unrenamed) return Stand::kEarlier;
    if (e.kind == 'N') return named ? Stand::kUntold : Stand::kEarlier;
    if (!named) return Stand::kUntold;
    if (HoldsEarlier(to, e)) return Stand::kEarlier;
    // A copy of the folder: the earlier file is back where the name holds
    // the same bytes as the second name.
    return SameBytes(to, kept) ? Stand::kEarlier : Stand::kUntold;
  }
  int dir = -1;
  std::string base;
  if (!FollowLink(places.folder(), e.to, &dir, &base)) return Stand::kUntold;
  Stand stand = Stand::kUntold;
  if (Matches(dir, base, e.made))
    stand = Stand::kPlaced;
  else if (Matches(dir, e.through, e.made))
    stand = Stand::kEarlier;  // its temporary never renamed: the file the link names never touched
  else if (e.kind == 'M')
    stand = !Exists(dir, base) && errno == ENOENT ? Stand::kEarlier : Stand::kUntold;
  else if (Matches(dir, base, e.earlier) || SameBytes({dir, base}, places.At(e.kept)))
    stand = Stand::kEarlier;
  close(dir);
  return stand;
}

// Renames from over a free name only; false (EEXIST) where the name is
// taken.
bool RenameNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to) {
  if (renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without it: looked at, then renamed.
  if (Exists(toDir, to) || errno != ENOENT) {
    errno = EEXIST;
    return false;
  }
  return renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0;
}

// A folder in which another user than its owner may make, remove and swap
// names under a step: writable by its group or by others, without the
// sticky bit.
bool OpenToOthers(int folder) {
  struct stat st;
  return fstat(folder, &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
}

}  // namespace

FolderLock::FolderLock(int folder, bool wait) {
  struct stat st;
  if (fstat(folder, &st) != 0) return;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  fd_ = OpenReadable(folder);
  for (const auto& held : t_locked)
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
  t_locked.emplace_back(dev_, ino_);
}

FolderLock::~FolderLock() {
  const int err = errno;
  if (owner_) {
    for (auto it = t_locked.begin(); it != t_locked.end(); ++it)
      if (it->first == dev_ && it->second == ino_) {
        t_locked.erase(it);
        break;
      }
  }
  if (fd_ >= 0) close(fd_);  // the lock goes with the descriptor
  errno = err;
}

bool Placing_WriteRecord(int folder, const PlacingRecord& record) {
  std::string text = std::string(kRecordHead) + (record.back ? " back\n" : " forward\n");
  for (const PlacingEntry& e : record.entries) {
    for (const std::string* s : {&e.from, &e.to, &e.kept, &e.through})
      if (s->find_first_of("\t\n") != std::string::npos) {
        errno = EINVAL;
        return false;
      }
    auto field = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
    text += std::string(1, e.kind) + "\t" + field(e.from) + "\t" + e.to + "\t" + field(e.kept) + "\t" +
            field(e.through) + "\t" + IdText(e.made) + "\t" + IdText(e.earlier) + "\t" + IdText(e.keptFile) + "\n";
  }
  text += "end\n";
  // Made anew, never opened as found: whatever holds the name (a half
  // record of a gone run, another user's file or FIFO, which an open would
  // write into or wait on) is removed where the caller may; else the
  // placing is refused.
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 3; ++tries) {
    fd = openat(folder, kRecordNew, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0 && (errno != EEXIST || unlinkat(folder, kRecordNew, 0) != 0)) {
      const int err = errno;
      AvmLog("a set cannot be placed in %s: %s/%s cannot be made (%s)\n", PathOf(folder).c_str(),
             PathOf(folder).c_str(), kRecordNew, strerror(err));
      errno = err;
      return false;
    }
  }
  if (fd < 0) {
    AvmLog("a set cannot be placed in %s: %s/%s is made again and again by another\n", PathOf(folder).c_str(),
           PathOf(folder).c_str(), kRecordNew);
    errno = EEXIST;
    return false;
  }
  // Readable by its writer whatever the umask.
  if (fchmod(fd, 0600) != 0) {
    const int err = errno;
    close(fd);
    unlinkat(folder, kRecordNew, 0);
    errno = err;
    return false;
  }
  const char* p = text.data();
  size_t left = text.size();
  bool ok = true;
  while (ok && left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (ok && fsync(fd) != 0) ok = false;
  if (ok) Trace("sync-record");
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && renameat(folder, kRecordNew, folder, kPlacingRecordName) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlinkat(folder, kRecordNew, 0);
    errno = err;
    return false;
  }
  Placing_SyncFolder(folder);
  Step();
  return true;
}

namespace {

bool Forward(const Places& places, const PlacingRecord& record, std::string* failed) {
  const int folder = places.folder();
  for (const PlacingEntry& e : record.entries) {
    *failed = e.to;
    if (e.kind == 'N' || e.kind == 'R') {
      const Where from = places.At(e.from);
      if (!Exists(from)) {
        if (errno == ENOENT && Matches(folder, e.to, e.made)) continue;  // renamed in already
        if (errno == ENOENT) errno = ESTALE;
        return false;
      }
      // Only the file the placing made, and only over a name that is free
      // ('N') or holds the file it replaces ('R').
      if (!Matches(from, e.made)) return false;
      if (e.kind == 'R' && !Matches(folder, e.to, e.earlier)) {
        if (errno == ENOENT) errno = ESTALE;
        return false;
      }
      if (RenameFails()) {
        errno = EIO;
        return false;
      }
      const bool renamed = e.kind == 'N' ? RenameNoReplace(from.dir, from.name, folder, e.to)
                                         : renameat(from.dir, from.name.c_str(), folder, e.to.c_str()) == 0;
      if (!renamed) return false;
      Trace("rename");
    } else {
      // Through the link: only while it leads to the file it named (or to
      // no file, for 'M'), and its temporary is the one the placing made.
      int dir = -1;
      std::string base;
      if (!FollowLink(folder, e.to, &dir, &base)) return false;
      bool ok = Matches(dir, base, e.made);  // renamed in already
      if (!ok) {
        const bool named = Exists(dir, base);
        const bool before = e.kind == 'L' ? named && Matches(dir, base, e.earlier) : !named && errno == ENOENT;
        if (!before || !Matches(dir, e.through, e.made)) {
          if (before || errno == ENOENT) errno = ESTALE;
        } else if (RenameFails()) {
          errno = EIO;
        } else if (e.kind == 'M' ? RenameNoReplace(dir, e.through, dir, base)
                                 : renameat(dir, e.through.c_str(), dir, base.c_str()) == 0) {
          Trace("rename");
          // On storage before the earlier bytes' copy may go.
          Placing_SyncFolder(dir);
          ok = true;
        }
      }
      const int err = errno;
      close(dir);
      errno = err;
      if (!ok) return false;
    }
    Step();
  }
  return true;
}

// The second name of an entry may go: it holds the file the placing kept,
// and that file is no longer needed (the new file placed, going forward;
// the earlier file, or its very bytes, back under its name, going back).
// One that is gone already may too.
bool KeptMayGo(const Places& places, const PlacingEntry& e, bool back) {
  const Where kept = places.At(e.kept);
  if (!Exists(kept)) return errno == ENOENT;
  if (e.kind == 'R') {
    const Where to{places.folder(), e.to};
    if (!back) return KeptHeld(kept, e) && Matches(to, e.made);
    if (KeptHeld(kept, e) && HoldsEarlier(to, e)) return true;
    return SameBytes(to, kept);
  }
  int dir = -1;
  std::string base;
  if (!FollowLink(places.folder(), e.to, &dir, &base)) return false;
  bool may;
  if (!back)
    may = KeptHeld(kept, e) && Matches(dir, base, e.made);
  else
    may = (KeptHeld(kept, e) && Matches(dir, base, e.earlier)) || SameBytes({dir, base}, kept);
  close(dir);
  return may;
}

// 1: every file back; 0: one could not be (errno set); -1: a name holds a
// file that can be told neither the placing's nor the earlier one
// (*untold), and nothing was moved.
int Back(const Places& places, const PlacingRecord& record, std::string* untold) {
  const int folder = places.folder();
  std::vector<Stand> stands;
  for (const PlacingEntry& e : record.entries) {
    Stand stand = StandOf(places, e);
    // Going back needs the earlier file: under its second name where the
    // new one is placed (or the name went), or, where the earlier file
    // still holds its name, known to be that file, so that the second name
    // may go once the placing is done.
    const bool keeps = e.kind == 'R' || e.kind == 'L';
    if (keeps && (stand == Stand::kPlaced || stand == Stand::kNameGone) && !KeptHeld(places.At(e.kept), e))
      stand = Stand::kUntold;
    if (keeps && stand == Stand::kEarlier && !KeptMayGo(places, e, true)) stand = Stand::kUntold;
    stands.push_back(stand);
    if (stands.back() == Stand::kUntold) {
      if (untold != nullptr) *untold = e.to;
      errno = ESTALE;
      return -1;
    }
  }
  bool ok = true;
  int err = 0;
  auto failed = [&] {
    if (ok) err = errno;
    ok = false;
  };
  for (size_t i = record.entries.size(); i-- > 0;) {
    const PlacingEntry& e = record.entries[i];
    const Stand stand = stands[i];
    if (e.kind == 'N' || e.kind == 'R') {
      const Where kept = places.At(e.kept);
      bool moved = false;
      if (stand == Stand::kPlaced && e.kind == 'N') {
        // Checked again at the moment it goes.
        moved = Matches(folder, e.to, e.made) && unlinkat(folder, e.to.c_str(), 0) == 0;
      } else if (stand == Stand::kPlaced) {
        moved = Matches(folder, e.to, e.made) && KeptHeld(kept, e) &&
                (RenameFails() ? (errno = EIO, false) : renameat(kept.dir, kept.name.c_str(), folder, e.to.c_str()) == 0);
        if (moved) Trace("rename");
      } else if (stand == Stand::kNameGone) {
        moved = KeptHeld(kept, e) &&
                (RenameFails() ? (errno = EIO, false) : RenameNoReplace(kept.dir, kept.name, folder, e.to));
      } else {
        continue;
      }
      if (!moved) {
        if (errno == 0 || errno == ENOENT) errno = ESTALE;
        failed();
        continue;
      }
      Step();
    } else {
      int dir = -1;
      std::string base;
      if (!FollowLink(folder, e.to, &dir, &base)) {
        failed();
        continue;
      }
      if (stand == Stand::kPlaced) {
        // The file the placing wrote through the link: its earlier bytes
        // back, or, where the link named nothing, it goes.
        const Where kept = places.At(e.kept);
        const bool done = e.kind == 'L' ? KeptHeld(kept, e) && PutBackThrough(kept.dir, kept.name, dir, base, e.made)
                                        : Matches(dir, base, e.made) && unlinkat(dir, base.c_str(), 0) == 0;
        if (done)
          Step();
        else
          failed();
      }
      if (Matches(dir, e.through, e.made)) unlinkat(dir, e.through.c_str(), 0);
      close(dir);
    }
  }
  // The new files never renamed: each only while its hidden name holds it.
  for (const PlacingEntry& e : record.entries) {
    if (e.from.empty()) continue;
    const Where from = places.At(e.from);
    if (Matches(from, e.made) && unlinkat(from.dir, from.name.c_str(), 0) != 0 && errno != ENOENT) failed();
  }
  if (!ok) errno = err;
  return ok ? 1 : 0;
}

bool Finish(const Places& places, const PlacingRecord& record, std::string* kept) {
  const int folder = places.folder();
  // The renames on storage before the second names and the record go. The
  // record's removal needs no sync of its own: a record whose files are all
  // placed is finished again at no cost.
  Placing_SyncFolder(folder);
  for (const PlacingEntry& e : record.entries) {
    if (e.kind != 'R' && e.kind != 'L') continue;
    if (!KeptMayGo(places, e, record.back)) {
      if (kept != nullptr) *kept = e.kept;
      errno = ESTALE;
      return false;
    }
  }
  for (const PlacingEntry& e : record.entries) {
    if (e.kind != 'R' && e.kind != 'L') continue;
    const Where k = places.At(e.kept);
    // Checked again at the moment it goes.
    if (KeptMayGo(places, e, record.back) && Exists(k) && unlinkat(k.dir, k.name.c_str(), 0) == 0) Step();
  }
  unlinkat(folder, kPlacingRecordName, 0);
  Step();
  return true;
}

// The record's set folders opened and checked; false (EPERM) where one is
// not sound.
bool Opened(Places* places, const PlacingRecord& record) {
  std::string why;
  if (places->Open(record, &why)) return true;
  errno = EPERM;
  return false;
}

}  // namespace

bool Placing_Forward(int folder, const PlacingRecord& record, std::string* failed) {
  Places places(folder);
  if (Opened(&places, record)) return Forward(places, record, failed);
  *failed = record.entries.empty() ? std::string() : record.entries[0].to;
  return false;
}

bool Placing_Back(int folder, const PlacingRecord& record, std::string* untold) {
  Places places(folder);
  return Opened(&places, record) && Back(places, record, untold) == 1;
}

bool Placing_Finish(int folder, const PlacingRecord& record) {
  Places places(folder);
  return Opened(&places, record) && Finish(places, record, nullptr);
}

bool Placing_Complete(int folder) {
  PlacingRecord record;
  std::string why;
  int read = ReadRecord(folder, &record, &why);
  if (read == 0) return true;
  Places places(folder);
  // Names another user may swap under a step: no step is safe there.
  if (read > 0 && OpenToOthers(folder)) {
    read = -1;
    why = "its folder may be written by other users, who could swap its names under a step";
  }
  if (read > 0 && !places.Open(record, &why)) read = -1;
  if (read < 0) {
    AvmLog("placing record %s/%s is left as it is, and the files it names: %s\n", PathOf(folder).c_str(),
           kPlacingRecordName, why.c_str());
    return false;
  }
  AvmLog("finishing the placing another run left in %s (%s)\n", PathOf(folder).c_str(),
         record.back ? "back" : "forward");
  std::string failed;
  if (!record.back && Forward(places, record, &failed)) {
    if (Finish(places, record, &failed)) return true;
    AvmLog("placing record %s/%s is left as it is, and the files it names: the second name %s cannot be known "
           "safe to remove\n", PathOf(folder).c_str(), kPlacingRecordName, failed.c_str());
    return false;
  }
  if (!record.back) {
    AvmLog("placing %s could not be finished (%s); the earlier files go back\n", failed.c_str(), strerror(errno));
    record.back = true;
    if (!Placing_WriteRecord(folder, record)) {
      AvmLog("placing record cannot be rewritten: %s\n", strerror(errno));
      return false;
    }
  }
  const int back = Back(places, record, &failed);
  if (back == 0) {
    AvmLog("an earlier set cannot be put back: %s; its record stays for the next try\n", strerror(errno));
    return false;
  }
  if (back < 0) {
    AvmLog("placing record %s/%s is left as it is, and the files it names: %s holds neither the file the placing "
           "made nor the earlier one (was the folder copied or restored?); each earlier file keeps its second name "
           "in the record: put back by hand what should stay, then remove the record\n",
           PathOf(folder).c_str(), kPlacingRecordName, (PathOf(folder) + "/" + failed).c_str());
    return false;
  }
  if (!Finish(places, record, &failed)) {
    AvmLog("placing record %s/%s is left as it is, and the files it names: the second name %s cannot be known "
           "safe to remove\n", PathOf(folder).c_str(), kPlacingRecordName, failed.c_str());
    return false;
  }
  return true;
}

void Placing_RemoveLeftovers(int folder) {
  const int err = errno;
  const int fd = OpenReadable(folder);
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    if (fd >= 0) close(fd);
    errno = err;
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) {
    if (KeptName(e->d_name) || strcmp(e->d_name, kRecordNew) == 0) {
      names.push_back(e->d_name);
      continue;
    }
    if (!RunsOwnName(e->d_name)) continue;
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
      if ((live < 0 || flock(live, LOCK_EX | LOCK_NB) == 0) && st.st_uid == geteuid() && HoldsOnlyARunsFiles(t))
        Placing_RemoveTree(folder, e->d_name);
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
    if (Exists(fd, kPlacingRecordName)) {
      FolderLock lock(fd);
      if (!lock.reentered()) Placing_Complete(fd);
    }
    close(fd);
  }
  errno = err;
}

bool Placing_HoldTemporary(int folder, const char* name, int fd) {
  int r;
  while ((r = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  struct stat st, named;
  // Still under its name: a clean-up that found it before the lock and
  // removed it leaves it with no link.
  return fstat(fd, &st) == 0 && st.st_nlink > 0 && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == st.st_dev && named.st_ino == st.st_ino;
}

void Placing_RemoveTree(int parent, const char* name) {
  const int err = errno;
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    if (DIR* d = fdopendir(fd)) {
      std::vector<std::string> entries;
      while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) entries.push_back(e->d_name);
      for (const std::string& e : entries)
        if (unlinkat(fd, e.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM))
          Placing_RemoveTree(fd, e.c_str());
      closedir(d);
    } else {
      close(fd);
    }
  }
  unlinkat(parent, name, AT_REMOVEDIR);
  errno = err;
}

void Placing_KeepAttributes(int fd, const char* earlier) {
  const int err = errno;
  ssize_t size = listxattr(earlier, nullptr, 0);
  if (size > 0) {
    std::vector<char> names(static_cast<size_t>(size));
    size = listxattr(earlier, names.data(), names.size());
    for (ssize_t at = 0; size > 0 && at < size;) {
      const char* name = names.data() + at;
      at += static_cast<ssize_t>(strlen(name)) + 1;
      // A file capability does not pass to new bytes: the kernel drops it
      // on any write, and a replacement gets none either.
      if (strcmp(name, "security.capability") == 0) continue;
      const ssize_t n = getxattr(earlier, name, nullptr, 0);
      if (n < 0) continue;
      std::vector<char> value(static_cast<size_t>(n) + 1);
      const ssize_t got = getxattr(earlier, name, value.data(), value.size());
      if (got >= 0) (void)fsetxattr(fd, name, value.data(), static_cast<size_t>(got), 0);
    }
  }
  errno = err;
}

bool Placing_KeepEarlier(int folder, const std::string& name, const std::string& kept) {
  if (linkat(folder, name.c_str(), folder, kept.c_str(), 0) == 0) return true;
  if (errno != EPERM && errno != ENOTSUP && errno != EMLINK) return false;
  // A file system that takes no hard link (FAT): a synced copy.
  const int in = OpenRegular(folder, name);
  if (in < 0) return false;
  const int out = openat(folder, kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = out >= 0 && CopyAll(in, out);
  const int err = errno;
  if (out >= 0) {
    struct stat st;
    if (ok && fstat(in, &st) == 0) {
      (void)fchown(out, st.st_uid, st.st_gid);
      (void)fchmod(out, st.st_mode & 07777);
    }
    close(out);
    if (!ok) unlinkat(folder, kept.c_str(), 0);
  }
  close(in);
  errno = err;
  return ok;
}

void Placing_SyncFolder(int folder) {
  const int err = errno;
  const int fd = OpenReadable(folder);
  if (fd >= 0) {
    (void)fsync(fd);
    close(fd);
  }
  Trace("sync-folder");
  errno = err;
}

PlacingFileId Placing_IdOf(int folder, const std::string& name) {
  struct stat st;
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return PlacingFileId();
  return IdOf(st);
}

int Placing_StageThrough(int folder, const std::string& from, PlacingEntry* entry, int* heldDir) {
  if (heldDir != nullptr) *heldDir = -1;
  int dir = -1;
  std::string base;
  if (!FollowLink(folder, entry->to, &dir, &base)) return -1;
  struct stat st;
  entry->earlier = PlacingFileId();
  if (fstatat(dir, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode)) {
      close(dir);
      errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      return -1;
    }
    entry->kind = 'L';
    entry->earlier = IdOf(st);
  } else if (errno == ENOENT) {
    entry->kind = 'M';
  } else {
    const int err = errno;
    close(dir);
    errno = err;
    return -1;
  }
  const int out = TemporaryCopy(folder, from, dir, base, &entry->through);
  const int err = errno;
  if (out >= 0 && fstat(out, &st) == 0) entry->made = IdOf(st);
  if (out >= 0 && heldDir != nullptr)
    *heldDir = dir;
  else
    close(dir);
  errno = err;
  return out;
}

bool Placing_RemoveHeld(int dir, const std::string& name, int fd) {
  struct stat held, named;
  if (fstat(fd, &held) != 0 || fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    errno = ESTALE;
    return false;
  }
  return unlinkat(dir, name.c_str(), 0) == 0;
}

void Placing_Trace(void (*trace)(const char* what)) { g_trace.store(trace); }

void Placing_Step() {
  if (g_killAfter.load() > 0 && g_killAfter.fetch_sub(1) == 1) kill(getpid(), SIGKILL);
}

void Placing_KillAfterStep(int n) { g_killAfter.store(n); }

void Placing_FailRename(int n, int count) {
  g_failCount.store(count > 1 && n > 0 ? count - 1 : 0);
  g_failRename.store(n);
}
