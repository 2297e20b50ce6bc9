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
#include <cstdio>
#include <cstring>
#include <utility>

#include "frame/log.h"

namespace {

constexpr char kRecordHead[] = "avm-set 1";
constexpr char kRecordNew[] = ".avm-set.new";
constexpr size_t kRecordMax = 1 << 20;

std::atomic<int> g_killAfter{0};
std::atomic<int> g_failRename{0};

// Test support: whether this rename is the one made to fail.
bool RenameFails() { return g_failRename.load() > 0 && g_failRename.fetch_sub(1) == 1; }

void Step() { Placing_Step(); }

// The folders this thread holds locked.
thread_local std::vector<std::pair<dev_t, ino_t>> t_locked;

int OpenReadable(int folder) { return openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

void SyncFolder(int folder) {
  const int err = errno;
  const int fd = OpenReadable(folder);
  if (fd >= 0) {
    (void)fsync(fd);
    close(fd);
  }
  errno = err;
}

bool Exists(int folder, const std::string& path) {
  struct stat st;
  return fstatat(folder, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// A record's path: a name of the folder, or a name in a hidden folder of
// it (never a link); nothing that climbs out, nothing absolute.
bool SafePath(int folder, const std::string& path) {
  if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos) return false;
  const size_t slash = path.find('/');
  auto part = [](const std::string& p) { return !p.empty() && p != "." && p != ".." && p.find('/') == p.npos; };
  if (slash == std::string::npos) return part(path);
  const std::string dir = path.substr(0, slash), name = path.substr(slash + 1);
  if (!part(dir) || !part(name) || dir[0] != '.') return false;
  struct stat st;
  // A subfolder gone already (removed once an earlier try finished) is
  // harmless: its names are then missing too.
  if (fstatat(folder, dir.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  return S_ISDIR(st.st_mode);
}

// 0: no record; 1: read; -1: unreadable or not a record.
int ReadRecord(int folder, PlacingRecord* record) {
  const int fd = openat(folder, kPlacingRecordName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : -1;
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() <= kRecordMax) text.append(buf, static_cast<size_t>(n));
  close(fd);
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
  if (lines[0] == std::string(kRecordHead) + " forward")
    record->back = false;
  else if (lines[0] == std::string(kRecordHead) + " back")
    record->back = true;
  else
    return -1;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    std::vector<std::string> f;
    size_t p = 0;
    for (;;) {
      const size_t tab = lines[i].find('\t', p);
      f.push_back(lines[i].substr(p, tab == std::string::npos ? std::string::npos : tab - p));
      if (tab == std::string::npos) break;
      p = tab + 1;
    }
    PlacingEntry e;
    if ((f[0] == "N" || f[0] == "M") && f.size() == 3) {
      e.kind = f[0][0];
    } else if ((f[0] == "R" || f[0] == "L") && f.size() == 4) {
      e.kind = f[0][0];
      e.kept = f[3];
      if (!SafePath(folder, e.kept)) return -1;
    } else {
      return -1;
    }
    e.from = f[1];
    e.to = f[2];
    if (!SafePath(folder, e.from) || !SafePath(folder, e.to)) return -1;
    record->entries.push_back(e);
  }
  return 1;
}

// Digits, then the rest of the name: the rest, or null without digits.
const char* AfterDigits(const char* p) {
  if (*p < '0' || *p > '9') return nullptr;
  while (*p >= '0' && *p <= '9') ++p;
  return p;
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

// Replaces the file the link `to` of the folder names by the bytes of the
// folder's file `from`: a temporary beside that file, whole and synced, its
// owner, permissions and name taken from the earlier one. False with errno
// set.
bool WriteThrough(int folder, const std::string& from, const std::string& to) {
  const std::string target = NamedBy(folder, to);
  if (target.empty()) return false;
  const size_t slash = target.rfind('/');
  const std::string dir = slash == 0 ? "/" : target.substr(0, slash), base = target.substr(slash + 1);
  const int in = openat(folder, from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  const int d = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) {
    const int err = errno;
    close(in);
    errno = err;
    return false;
  }
  static std::atomic<unsigned> count{0};
  std::string temp;
  int out = -1;
  for (int k = 0; k < 100 && out < 0; ++k) {
    temp = ".avm" + std::to_string(getpid()) + "-" + std::to_string(1000000 + count++) + ".tmp";
    out = openat(d, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0 && errno != EEXIST) break;
    if (out >= 0 && !Placing_HoldTemporary(d, temp.c_str(), out)) {
      close(out);
      out = -1;
    }
  }
  bool ok = out >= 0;
  struct stat earlier;
  if (ok && fstatat(d, base.c_str(), &earlier, 0) == 0) {
    (void)fchown(out, earlier.st_uid, earlier.st_gid);
    (void)fchmod(out, earlier.st_mode & 07777);
    Placing_KeepAttributes(out, target.c_str());
  }
  ok = ok && CopyAll(in, out) && renameat(d, temp.c_str(), d, base.c_str()) == 0;
  const int err = errno;
  if (!ok && out >= 0) unlinkat(d, temp.c_str(), 0);
  if (out >= 0) close(out);
  if (ok) SyncFolder(d);
  close(d);
  close(in);
  errno = err;
  return ok;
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
    for (const std::string* s : {&e.from, &e.to, &e.kept})
      if (s->find_first_of("\t\n") != std::string::npos) {
        errno = EINVAL;
        return false;
      }
    if (e.kind == 'R' || e.kind == 'L')
      text += std::string(1, e.kind) + "\t" + e.from + "\t" + e.to + "\t" + e.kept + "\n";
    else
      text += std::string(1, e.kind) + "\t" + e.from + "\t" + e.to + "\n";
  }
  text += "end\n";
  const int fd = openat(folder, kRecordNew, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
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
  SyncFolder(folder);
  Step();
  return true;
}

bool Placing_Forward(int folder, const PlacingRecord& record, std::string* failed) {
  for (const PlacingEntry& e : record.entries) {
    if (!Exists(folder, e.from)) {
      if (errno == ENOENT) continue;  // renamed in already
      *failed = e.to;
      return false;
    }
    if (RenameFails()) {
      errno = EIO;
      *failed = e.to;
      return false;
    }
    if (e.kind == 'L' || e.kind == 'M') {
      // Through the link: the file it names is replaced; the staged one
      // goes only then, so a kill in between does it again.
      if (!WriteThrough(folder, e.from, e.to) || unlinkat(folder, e.from.c_str(), 0) != 0) {
        *failed = e.to;
        return false;
      }
    } else if (renameat(folder, e.from.c_str(), folder, e.to.c_str()) != 0) {
      *failed = e.to;
      return false;
    }
    Step();
  }
  return true;
}

bool Placing_Back(int folder, const PlacingRecord& record) {
  for (auto e = record.entries.rbegin(); e != record.entries.rend(); ++e) {
    if (e->kind == 'R' && Exists(folder, e->kept)) {
      if (renameat(folder, e->kept.c_str(), folder, e->to.c_str()) != 0) return false;
      Step();
    } else if (e->kind == 'N' && !Exists(folder, e->from)) {
      // Renamed in: the name was new, so it goes again.
      if (unlinkat(folder, e->to.c_str(), 0) != 0 && errno != ENOENT) return false;
      Step();
    } else if (e->kind == 'L' && Exists(folder, e->kept)) {
      // The earlier bytes back through the link (again, after a kill).
      if (!WriteThrough(folder, e->kept, e->to) || unlinkat(folder, e->kept.c_str(), 0) != 0) return false;
      Step();
    } else if (e->kind == 'M' && !Exists(folder, e->from)) {
      // The link named nothing: what was written through it goes.
      const std::string named = NamedBy(folder, e->to);
      if (named.empty() || (unlink(named.c_str()) != 0 && errno != ENOENT)) return false;
      Step();
    }
  }
  for (const PlacingEntry& e : record.entries)
    if (unlinkat(folder, e.from.c_str(), 0) != 0 && errno != ENOENT) return false;
  return true;
}

void Placing_Finish(int folder, const PlacingRecord& record) {
  SyncFolder(folder);
  for (const PlacingEntry& e : record.entries) {
    if ((e.kind == 'R' || e.kind == 'L') && unlinkat(folder, e.kept.c_str(), 0) == 0) Step();
  }
  unlinkat(folder, kPlacingRecordName, 0);
  SyncFolder(folder);
  Step();
}

bool Placing_Complete(int folder) {
  PlacingRecord record;
  const int read = ReadRecord(folder, &record);
  if (read == 0) return true;
  if (read < 0) {
    AvmLog("placing record %s unreadable; the folder's files are left as they are\n", kPlacingRecordName);
    return false;
  }
  std::string failed;
  if (!record.back && Placing_Forward(folder, record, &failed)) {
    Placing_Finish(folder, record);
    return true;
  }
  if (!record.back) {
    AvmLog("placing %s could not be finished (%s); the earlier files go back\n", failed.c_str(), strerror(errno));
    record.back = true;
    if (!Placing_WriteRecord(folder, record)) {
      AvmLog("placing record cannot be rewritten: %s\n", strerror(errno));
      return false;
    }
  }
  if (!Placing_Back(folder, record)) {
    AvmLog("an earlier set cannot be put back: %s; its record stays for the next try\n", strerror(errno));
    return false;
  }
  Placing_Finish(folder, record);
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
    if (strncmp(e->d_name, kPlacingKeptPrefix, strlen(kPlacingKeptPrefix)) == 0 || strcmp(e->d_name, kRecordNew) == 0) {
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
      // was left before its maker could make it.
      const int live = openat(t, kPlacingLiveName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (live < 0 || flock(live, LOCK_EX | LOCK_NB) == 0) Placing_RemoveTree(folder, e->d_name);
      if (live >= 0) close(live);
    } else if (flock(t, LOCK_EX | LOCK_NB) == 0) {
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
  const int in = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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

void Placing_Step() {
  if (g_killAfter.load() > 0 && g_killAfter.fetch_sub(1) == 1) kill(getpid(), SIGKILL);
}

void Placing_KillAfterStep(int n) { g_killAfter.store(n); }

void Placing_FailRename(int n) { g_failRename.store(n); }
