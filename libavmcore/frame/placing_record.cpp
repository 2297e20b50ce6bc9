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

constexpr char kRecordHead[] = "avm-set 2";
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

bool Exists(int folder, const std::string& path) {
  struct stat st;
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
      return FromPath(folder, e.from) && e.kept.empty() && e.through.empty() && !e.earlier.known();
    case 'R':
      return FromPath(folder, e.from) && KeptPath(folder, e.kept) && e.through.empty() && e.earlier.known();
    case 'L':
      return e.from.empty() && KeptPath(folder, e.kept) && TemporaryName(e.through) && e.earlier.known();
    case 'M':
      return e.from.empty() && e.kept.empty() && TemporaryName(e.through) && !e.earlier.known();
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
  if (lines[0] == std::string(kRecordHead) + " forward")
    record->back = false;
  else if (lines[0] == std::string(kRecordHead) + " back")
    record->back = true;
  else
    return -1;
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
    if (f.size() != 7 || f[0].size() != 1) return -1;
    PlacingEntry e;
    e.kind = f[0][0];
    e.from = f[1] == "-" ? std::string() : f[1];
    e.to = f[2];
    e.kept = f[3] == "-" ? std::string() : f[3];
    e.through = f[4] == "-" ? std::string() : f[4];
    if (!ParseId(f[5], &e.made) || !ParseId(f[6], &e.earlier) || !EntrySound(folder, e)) return -1;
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
  const int in = openat(folder, from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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

// Puts the earlier bytes the folder's file `kept` holds back in place of
// dir's file `base`, which the placing wrote (checked again just before the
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
            field(e.through) + "\t" + IdText(e.made) + "\t" + IdText(e.earlier) + "\n";
  }
  text += "end\n";
  const int fd = openat(folder, kRecordNew, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A record another user left under this name keeps its owner: this one
  // must be the caller's for the next run to follow it.
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || fchmod(fd, 0600) != 0) {
    close(fd);
    unlinkat(folder, kRecordNew, 0);
    errno = EPERM;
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

bool Placing_Forward(int folder, const PlacingRecord& record, std::string* failed) {
  for (const PlacingEntry& e : record.entries) {
    *failed = e.to;
    if (e.kind == 'N' || e.kind == 'R') {
      if (!Exists(folder, e.from)) {
        if (errno == ENOENT && Matches(folder, e.to, e.made)) continue;  // renamed in already
        if (errno == ENOENT) errno = ESTALE;
        return false;
      }
      // Only the file the placing made, and only over a name that is free
      // ('N') or holds the file it replaces ('R').
      if (!Matches(folder, e.from, e.made)) return false;
      if (Exists(folder, e.to) ? (e.kind == 'N' || !Matches(folder, e.to, e.earlier)) : errno != ENOENT) {
        if (e.kind == 'N') errno = EEXIST;
        return false;
      }
      if (RenameFails()) {
        errno = EIO;
        return false;
      }
      if (renameat(folder, e.from.c_str(), folder, e.to.c_str()) != 0) return false;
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
        } else if (renameat(dir, e.through.c_str(), dir, base.c_str()) == 0) {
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

bool Placing_Back(int folder, const PlacingRecord& record) {
  bool ok = true;
  int err = 0;
  auto failed = [&] {
    if (ok) err = errno;
    ok = false;
  };
  for (auto e = record.entries.rbegin(); e != record.entries.rend(); ++e) {
    if (e->kind == 'N' || e->kind == 'R') {
      // Placed when its hidden name is gone and the name holds the file the
      // placing made; anything else there is not the placing's to move.
      if (Exists(folder, e->from) || !Matches(folder, e->to, e->made)) {
        const bool free = e->kind == 'R' && !Exists(folder, e->to) && errno == ENOENT;
        if (!free || !Exists(folder, e->kept)) continue;  // 'R' whose name went: the earlier file back
      }
      if (e->kind == 'N') {
        if (unlinkat(folder, e->to.c_str(), 0) != 0 && errno != ENOENT) {
          failed();
          continue;
        }
      } else if (!Exists(folder, e->kept)) {
        continue;  // put back already
      } else if (RenameFails() ? (errno = EIO, true) : renameat(folder, e->kept.c_str(), folder, e->to.c_str()) != 0) {
        failed();
        continue;
      }
      Step();
    } else {
      int dir = -1;
      std::string base;
      if (!FollowLink(folder, e->to, &dir, &base)) continue;  // the link went: nothing of it to take back
      if (Matches(dir, base, e->made)) {
        // The file the placing wrote through the link: its earlier bytes
        // back, or, where the link named nothing, it goes.
        const bool done = e->kind == 'L' ? Exists(folder, e->kept) && PutBackThrough(folder, e->kept, dir, base, e->made)
                                         : unlinkat(dir, base.c_str(), 0) == 0;
        if (done)
          Step();
        else if (e->kind == 'M' || Exists(folder, e->kept))
          failed();
      }
      if (Matches(dir, e->through, e->made)) unlinkat(dir, e->through.c_str(), 0);
      close(dir);
    }
  }
  for (const PlacingEntry& e : record.entries)
    if (!e.from.empty() && unlinkat(folder, e.from.c_str(), 0) != 0 && errno != ENOENT) failed();
  if (!ok) errno = err;
  return ok;
}

void Placing_Finish(int folder, const PlacingRecord& record) {
  // The renames on storage before the second names and the record go. The
  // record's removal needs no sync of its own: a record whose files are all
  // placed is finished again at no cost.
  Placing_SyncFolder(folder);
  for (const PlacingEntry& e : record.entries) {
    if ((e.kind == 'R' || e.kind == 'L') && unlinkat(folder, e.kept.c_str(), 0) == 0) Step();
  }
  unlinkat(folder, kPlacingRecordName, 0);
  Step();
}

bool Placing_Complete(int folder) {
  PlacingRecord record;
  std::string why;
  const int read = ReadRecord(folder, &record, &why);
  if (read == 0) return true;
  if (read < 0) {
    AvmLog("placing record %s/%s is left as it is, and the files it names: %s\n", PathOf(folder).c_str(),
           kPlacingRecordName, why.c_str());
    return false;
  }
  AvmLog("finishing the placing another run left in %s (%s)\n", PathOf(folder).c_str(),
         record.back ? "back" : "forward");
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

int Placing_StageThrough(int folder, const std::string& from, PlacingEntry* entry) {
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
  close(dir);
  errno = err;
  return out;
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
