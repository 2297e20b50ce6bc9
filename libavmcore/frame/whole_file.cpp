#include "frame/whole_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "frame/earlier_bytes.h"
#include "frame/log.h"
#include "frame/name_trust.h"
#include "frame/placing_record.h"
#include "frame/written_ranges.h"

namespace {

std::atomic<unsigned> g_tempCount{0};
std::atomic<bool> g_forceNamed{false};

// The descriptor a path names by number (/dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N), or -1.
int DescriptorNamed(const std::string& path) {
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const size_t n = strlen(prefix);
    if (path.compare(0, n, prefix) != 0 || path.size() == n || path.size() > n + 9) continue;
    int fd = 0;
    for (size_t i = n; i < path.size(); ++i) {
      if (path[i] < '0' || path[i] > '9') return -1;
      fd = fd * 10 + (path[i] - '0');
    }
    return fd;
  }
  return -1;
}

std::string NewTempName() {
  return ".avm" + std::to_string(getpid()) + "-" + std::to_string(g_tempCount++) + ".tmp";
}

// Links the unnamed file open on fd (its writer's lock held) into folder
// under a short hidden name; a run killed before its rename leaves the name,
// which the next writer here removes once no one holds the lock. False with
// errno set.
bool LinkHidden(int folder, int fd, std::string* hidden) {
  char self[40];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  for (int k = 0; k < 100; ++k) {
    *hidden = NewTempName();
    if (linkat(AT_FDCWD, self, folder, hidden->c_str(), AT_SYMLINK_FOLLOW) == 0) {
      Placing_Step();
      return true;
    }
    if (errno != EEXIST) break;
  }
  hidden->clear();
  return false;
}

// Gives a finished temporary its name in folder: the unnamed file open on
// fd (temp empty) is linked in, straight to the name when none is there,
// else under a hidden name renamed over the earlier file (which is thus
// replaced at once); a named temporary is renamed. False with errno set;
// the temporary's name is then gone again.
bool TakeName(int folder, int fd, std::string temp, const std::string& target) {
  if (temp.empty()) {
    char self[40];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, self, folder, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST || !LinkHidden(folder, fd, &temp)) return false;
  }
  if (renameat(folder, temp.c_str(), folder, target.c_str()) == 0) return true;
  const int err = errno;
  unlinkat(folder, temp.c_str(), 0);
  errno = err;
  return false;
}

}  // namespace

// Standard output's own regular file, written in place through a descriptor
// of its own (sharing the offset and status flags with the shell's). Every
// byte of the file as it was that a write goes over is kept first, once, and
// every range the writing puts bytes in is noted (with a hole it makes by
// writing past the end). A write that fails puts the file back: the bytes it
// went over, the offset where the writing began, and the length cut back
// past the last byte this writer did not write, never below the earlier
// length, so what another writer added meanwhile stays.
struct WholeFile::InPlace {
  int fd = -1;
  int reader = -1;  // for the earlier bytes when fd is open for writing only
  off_t start = 0;  // the offset the writing began at
  off_t size = 0;   // the file's length before
  int flags = 0;    // status flags as found
  bool appendOff = false;  // appending turned off, for a writer that seeks
  EarlierBytes kept{g_forceNamed.load()};  // what the writing went over
  WrittenRanges written;                   // what this writer wrote (a hole it made included)

  ~InPlace() {
    if (reader >= 0) close(reader);
    if (fd >= 0) close(fd);
  }
  bool appending() const { return (flags & O_APPEND) != 0 && !appendOff; }

  // bytes->size() bytes of the file at at; a shorter file gives fewer.
  bool ReadAt(off_t at, std::string* bytes) {
    size_t done = 0;
    while (done < bytes->size()) {
      const int from = reader >= 0 ? reader : fd;
      const ssize_t n = pread(from, &(*bytes)[done], bytes->size() - done, at + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EBADF && reader < 0) {
        // Open for writing only (`>`, `>>`): the same file opened again for
        // reading. Where that is refused the write is too: the bytes it
        // would go over could not be put back.
        char self[40];
        snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        reader = open(self, O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // a lease another holds refuses, never waits
        if (reader < 0) return false;
        continue;
      }
      if (n < 0) return false;
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    bytes->resize(done);
    return true;
  }

  // Keeps the earlier bytes of [at, at + n) not kept yet.
  bool Keep(off_t at, size_t n) {
    return kept.Keep(at, n, size, [this](off_t from, std::string* bytes) { return ReadAt(from, bytes); });
  }

  // The file as it was: its length, the bytes written over, the offset.
  bool PutBack() {
    bool ok = true;
    if (!kept.empty() && (fcntl(fd, F_GETFL) & O_APPEND) != 0) {
      // pwrite on a file open for appending would append.
      if (fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0) ok = false;
      appendOff = true;
    }
    bool changed = !kept.empty();
    struct stat st;
    if (fstat(fd, &st) != 0) {
      ok = false;
    } else {
      const off_t to = written.CutTo(st.st_size, size);
      if (to < st.st_size) {
        changed = true;
        if (ftruncate(fd, to) != 0) ok = false;
      }
    }
    if (!kept.WriteBack(fd)) ok = false;
    if (lseek(fd, start, SEEK_SET) < 0) ok = false;
    if (changed && fdatasync(fd) != 0) ok = false;
    return ok;
  }

  // The shell's appending given back.
  void GiveBackFlags() {
    if (appendOff) (void)fcntl(fd, F_SETFL, flags);
    appendOff = false;
  }
};

namespace {

// A failed write returns fewer bytes than asked, 0 when none were written
// (errno set): the stream then reports it (-1 would be taken by the stream
// for all of them).
ssize_t InPlaceWrite(void* cookie, const char* buf, size_t n) {
  WholeFile::InPlace* f = static_cast<WholeFile::InPlace*>(cookie);
  const bool appending = f->appending();
  const off_t at = lseek(f->fd, 0, appending ? SEEK_END : SEEK_CUR);
  if (at < 0 || !f->Keep(at, n)) return 0;
  // A write past the end makes a hole of zeros before it: this writer's.
  struct stat st;
  if (!appending && fstat(f->fd, &st) == 0 && at > st.st_size) f->written.Note(st.st_size, at);
  size_t done = 0;
  while (done < n) {
    const ssize_t k = write(f->fd, buf + done, n - done);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      if (k == 0) errno = EIO;
      break;
    }
    // Where the bytes landed: a descriptor that appends writes at the end
    // as it is then.
    const off_t now = lseek(f->fd, 0, SEEK_CUR);
    const off_t end = now >= 0 ? now : at + static_cast<off_t>(done) + k;
    f->written.Note(end - k, end);
    done += static_cast<size_t>(k);
  }
  return static_cast<ssize_t>(done);
}

int InPlaceSeek(void* cookie, off64_t* offset, int whence) {
  WholeFile::InPlace* f = static_cast<WholeFile::InPlace*>(cookie);
  // A writer that seeks writes where it seeks (a header patched at its
  // start): appending is off until the file is finished.
  if (f->appending() && !(whence == SEEK_CUR && *offset == 0)) {
    if (fcntl(f->fd, F_SETFL, f->flags & ~O_APPEND) != 0) return -1;
    f->appendOff = true;
  }
  const off_t at = lseek(f->fd, static_cast<off_t>(*offset), whence);
  if (at < 0) return -1;
  *offset = at;
  return 0;
}

// The descriptor and earlier bytes stay the WholeFile's past the stream's
// close: a failure found at the close is put back after it.
int InPlaceClose(void*) { return 0; }

// True when the caller holds CAP_FOWNER.
bool HasFowner() {
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &head, data) != 0) return geteuid() == 0;
  return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

// In a folder with the sticky bit (like /tmp) only the file's owner, the
// folder's owner or a caller with CAP_FOWNER may rename over the file: a
// save by anyone else would fail only at its rename, after the work (and a
// set would leave second names of the file there that it could not remove).
bool MayReplaceIn(const struct stat& d, const struct stat& file) {
  if ((d.st_mode & S_ISVTX) == 0) return true;
  const uid_t me = geteuid();
  return me == file.st_uid || me == d.st_uid || HasFowner();
}

// Why the caller may not replace the file there, for a line; empty where
// it may.
std::string StickyWhy(const struct stat& d, const struct stat& file) {
  if (MayReplaceIn(d, file)) return std::string();
  return "the folder is sticky and the file is " +
         (file.st_uid == 0 ? std::string("root's") : "user " + std::to_string(file.st_uid) + "'s");
}

}  // namespace

// A finished file waiting for its set: its own descriptors.
struct WholeFileSet::State {
  struct Held {
    int folder;  // the folder, its own descriptor
    int fd;      // the temporary, its writer's lock held
    std::string temp, target, path;  // temp: empty for an unnamed one
  };
  std::vector<Held> held;
  int error = 0;

  void Fail(int err) {
    if (error == 0) error = err != 0 ? err : EIO;
  }
  void Drop() {
    for (const Held& h : held) {
      if (h.fd >= 0) close(h.fd);
      if (!h.temp.empty()) unlinkat(h.folder, h.temp.c_str(), 0);
      close(h.folder);
    }
    held.clear();
  }
};

namespace {
thread_local WholeFileSet::State* t_set = nullptr;
}  // namespace

WholeFileSet::WholeFileSet() : state_(t_set), owner_(t_set == nullptr) {
  if (owner_) state_ = t_set = new State();
}

WholeFileSet::~WholeFileSet() {
  if (!owner_) return;
  const int err = state_->error != 0 ? state_->error : errno;
  state_->Drop();
  t_set = nullptr;
  delete state_;
  errno = err;
}

int WholeFileSet::error() const { return state_->error; }

bool WholeFileSet::Commit() {
  if (state_->error != 0) {
    if (owner_) state_->Drop();
    errno = state_->error;
    return false;
  }
  if (!owner_) return true;
  // Each file was whole and synced when it came. The files of one folder
  // are placed under its lock (folders in one order, so that two sets over
  // the same folders never wait on each other) and under a record: once it
  // is written, a kill or power loss at any later step leaves the placing to
  // be finished by whoever next locks the folder.
  struct Group {
    dev_t dev;
    ino_t ino;
    int folder;
    std::unique_ptr<FolderLock> lock;
    PlacingRecord record;
    bool written = false;
  };
  std::vector<Group> groups;
  std::vector<size_t> groupOf;
  for (const State::Held& h : state_->held) {
    struct stat st;
    if (fstat(h.folder, &st) != 0) st = {};
    size_t g = 0;
    while (g < groups.size() && (groups[g].dev != st.st_dev || groups[g].ino != st.st_ino)) ++g;
    if (g == groups.size()) groups.push_back({st.st_dev, st.st_ino, h.folder, nullptr, {}, false});
    groupOf.push_back(g);
  }
  std::vector<size_t> order(groups.size());
  for (size_t g = 0; g < order.size(); ++g) order[g] = g;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return groups[a].dev != groups[b].dev ? groups[a].dev < groups[b].dev : groups[a].ino < groups[b].ino;
  });
  bool ok = true;
  for (size_t g : order) {
    groups[g].lock.reset(new FolderLock(groups[g].folder));
    // An earlier placing a run left is finished first.
    if (!Placing_Complete(groups[g].folder)) {
      errno = EIO;
      Failed(state_->held[0].path);
      ok = false;
      break;
    }
    Placing_RemoveLeftovers(groups[g].folder);
  }
  // Every file first takes a hidden name beside its target, and every
  // earlier file a second one: steps that can still fail (a directory with
  // no room for the entry, a folder removed) and leave every earlier file.
  for (size_t i = 0; ok && i < state_->held.size(); ++i) {
    State::Held& h = state_->held[i];
    if (h.temp.empty() && !LinkHidden(h.folder, h.fd, &h.temp)) {
      Failed(h.path);
      ok = false;
      break;
    }
    PlacingEntry e;
    e.from = h.temp;
    e.to = h.target;
    e.made = Placing_IdOf(h.folder, h.temp);
    e.earlier = Placing_IdOf(h.folder, h.target);
    if (e.earlier.known()) {
      e.kind = 'R';
      bool kept = false;
      for (int k = 0; k < 100 && !kept; ++k) {
        e.kept = std::string(kPlacingKeptPrefix) + std::to_string(getpid()) + "-" + std::to_string(g_tempCount++);
        kept = Placing_KeepEarlier(h.folder, h.target, e.kept);
        if (!kept && errno != EEXIST) break;
      }
      if (!kept) {
        Failed(h.path);
        ok = false;
        break;
      }
      // The second name's own file: the earlier one, or its copy.
      e.keptFile = Placing_IdOf(h.folder, e.kept);
      Placing_Step();
    }
    groups[groupOf[i]].record.entries.push_back(e);
  }
  // The record, once the names it lists are on storage.
  for (size_t g : order) {
    if (!ok) break;
    Placing_SyncFolder(groups[g].folder);
    if (!Placing_WriteRecord(groups[g].folder, groups[g].record)) {
      Failed(state_->held[0].path);
      ok = false;
      break;
    }
    groups[g].written = true;
  }
  // The renames: all forward, or, at the first that fails, all back.
  std::string failed;
  for (size_t g : order) {
    if (!ok) break;
    if (!Placing_Forward(groups[g].folder, groups[g].record, &failed)) {
      Failed(failed);
      ok = false;
    }
  }
  for (size_t g : order) {
    Group& gr = groups[g];
    if (!gr.written) {
      // No record: the second names go; the hidden ones with the temporaries.
      for (const PlacingEntry& e : gr.record.entries)
        if (e.kind == 'R') {
          const PlacingFileId now = Placing_IdOf(gr.folder, e.kept);
          if (now.known() && now.ino == e.keptFile.ino && now.size == e.keptFile.size)
            unlinkat(gr.folder, e.kept.c_str(), 0);
        }
      continue;
    }
    if (!ok) {
      gr.record.back = true;
      if (!Placing_WriteRecord(gr.folder, gr.record) || !Placing_Back(gr.folder, gr.record)) {
        AvmLog("an earlier set cannot be put back yet: %s\n", strerror(errno));
        continue;  // the record stays: the next one here finishes it
      }
    }
    if (!Placing_Finish(gr.folder, gr.record))
      AvmLog("a set's placing record is left as it is: one of its second names cannot be known safe to remove\n");
  }
  // The hidden names are the record's now: renamed, removed, or left to it.
  for (State::Held& h : state_->held)
    if (groups[groupOf[&h - state_->held.data()]].written) h.temp.clear();
  state_->Drop();
  groups.clear();
  if (!ok) errno = state_->error;
  return ok;
}

void WholeFileSet::Failed(const std::string& path) {
  const int err = errno;
  AvmLog("write file failed %s: %s \n", path.c_str(), strerror(err));
  state_->Fail(err);
}

WholeFile::WholeFile(const char* path, const char* mode) : WholeFile(path, mode, nullptr) {}

WholeFile::WholeFile(const char* path, const char* mode, std::string* why) : tell_(why) {
  if (path == nullptr || path[0] == '\0') {
    errno = ENOENT;
    if (tell_ != nullptr) *tell_ = strerror(ENOENT);
    if (t_set != nullptr) t_set->Fail(errno);
    return;
  }
  path_ = path;
  Open(mode);
  if (file_ != nullptr) return;
  const int err = errno;
  const std::string reason = why_.empty() ? strerror(err) : why_;
  if (tell_ != nullptr)
    *tell_ = reason;
  else
    AvmLog("open file failed %s: %s \n", path, reason.c_str());
  if (t_set != nullptr) t_set->Fail(err);
  errno = err;
}

// The regular file open on fd, written through a descriptor of its own
// sharing the offset (and O_APPEND): its earlier bytes stay.
void WholeFile::InPlaceThrough(int fd, const char* mode) {
  std::unique_ptr<InPlace> f(new InPlace());
  f->fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (f->fd < 0) return;  // errno set, file_ null
  f->flags = fcntl(f->fd, F_GETFL);
  struct stat st;
  if (f->flags < 0 || fstat(f->fd, &st) != 0) return;
  f->size = st.st_size;
  // Where the file begins, for a failed write to be put back to.
  f->start = lseek(f->fd, 0, (f->flags & O_APPEND) != 0 ? SEEK_END : SEEK_CUR);
  if (f->start < 0) return;
  // Every write is seen, so that what it goes over can be kept; nothing is
  // truncated and the descriptor's flags stay as they are.
  file_ = fopencookie(f.get(), mode, cookie_io_functions_t{nullptr, InPlaceWrite, InPlaceSeek, InPlaceClose});
  if (file_ == nullptr) return;
  inPlace_ = std::move(f);
}

void WholeFile::Open(const char* mode) {
  const int named = DescriptorNamed(path_);
  struct stat st;
  if (named >= 0 && fstat(named, &st) == 0 && S_ISREG(st.st_mode)) {
    InPlaceThrough(named, mode);
    return;
  }
  // The path is walked a name at a time and every link on it judged before
  // it is followed: another user's link in a folder others may write (at any
  // part of the path) is a trap, a file of the caller's elsewhere replaced,
  // and refuses the file before any work. All that follows acts in the
  // folder reached, so a part of the path swapped later is never followed.
  std::string why;
  if (!NameTrust_Walk(AT_FDCWD, path_, true, &folder_, &target_, &shown_, &why)) {
    const int err = errno;
    if (err == EACCES) why_ = why;
    errno = err;
    return;
  }
  NameTrust_StopAfterWalk(folder_, target_);
  // A link put at the name since the walk, at any look, is judged and
  // followed as every link; only what that reaches is opened.
  int held = -1;
  if (!NameTrust_HoldLast(&folder_, &target_, &shown_, &why, &held)) {
    const int err = errno;
    if (err == EACCES || err == EAGAIN) why_ = why;
    Release();
    errno = err;
    return;
  }
  struct stat found;
  const bool exists = held >= 0 && fstat(held, &found) == 0;
  if (held >= 0) close(held);
  // A link held is the kernel's own (its folder on /proc), to an open file.
  if (exists && S_ISLNK(found.st_mode) && fstatat(folder_, target_.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) {
    OpenRemoved(mode);
  } else if (exists && !S_ISREG(found.st_mode)) {
    OpenInPlace(mode);
  } else if (exists && StandardStreamOf(found) >= 0) {
    // The file a redirect of standard output or error opened: replacing it
    // would lose the shell's own lines around the output.
    InPlaceThrough(StandardStreamOf(found), mode);
  } else if (!exists || MayReplace(found)) {
    OpenTemporary(mode, exists ? &found : nullptr);
    return;
  }
  Release();
}

// The regular file open on standard output or standard error that st is,
// or -1.
int WholeFile::StandardStreamOf(const struct stat& st) {
  for (int fd : {1, 2}) {
    struct stat o;
    if (fstat(fd, &o) == 0 && S_ISREG(o.st_mode) && o.st_dev == st.st_dev && o.st_ino == st.st_ino) return fd;
  }
  return -1;
}

// Whether the caller may replace the regular file found at the name; errno
// set when not.
bool WholeFile::MayReplace(const struct stat& found) {
  // A file the caller may not write stays refused, as an open for writing
  // would refuse it, although its folder would take the new one.
  if (faccessat(folder_, target_.c_str(), W_OK, 0) != 0) return false;
  // A file in a sticky folder that the caller may not replace there, found
  // before any work.
  struct stat d;
  if (fstat(folder_, &d) == 0 && !MayReplaceIn(d, found)) {
    why_ = std::string(strerror(EPERM)) + ": " + StickyWhy(d, found);
    errno = EPERM;
    return false;
  }
  return true;
}

// A process's link to a regular file since removed: no name is left to
// replace, and only the file itself can take the bytes. Opened first and
// looked at through the descriptor, so a file that has a name is never
// truncated here.
void WholeFile::OpenRemoved(const char* mode) {
  const int fd = openat(folder_, target_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat o;
  int err = ENOENT;  // it has a name this path does not reach
  if (fstat(fd, &o) == 0 && S_ISREG(o.st_mode) && o.st_nlink == 0) {
    err = 0;
    if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        (file_ = fdopen(fd, mode)) == nullptr)
      err = errno;
  }
  if (err != 0) {
    close(fd);
    errno = err;
  }
}

// The temporary the file is written to in the folder reached, to take the
// name once whole; earlier, the regular file there now (null where none).
void WholeFile::OpenTemporary(const char* mode, const struct stat* earlier) {
  // A placing a run left here is finished, and what gone runs left removed,
  // before anything is written here.
  Placing_Settle(folder_);
  // The target's own name must be one the folder can take: an unnamed file
  // would otherwise fail only when it is named.
  if (target_.size() > NAME_MAX) {
    errno = ENAMETOOLONG;
    Release();
    return;
  }
  int fd = -1;
  if (!g_forceNamed.load()) {
    fd = openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      unnamed_ = true;
      // Held from before it has any name: a hidden name it takes later is
      // live while this lock is.
      (void)flock(fd, LOCK_EX);
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      Release();
      return;
    }
  }
  if (fd < 0) {
    // No unnamed files here: a named temporary, held locked while this run
    // lives; one a run killed before its rename leaves behind is removed by
    // the next write here.
    for (int k = 0; k < 100 && fd < 0; ++k) {
      temp_ = NewTempName();
      fd = openat(folder_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) break;
      if (fd >= 0 && !Placing_HoldTemporary(folder_, temp_.c_str(), fd)) {
        close(fd);  // removed before the lock: made again
        fd = -1;
      }
    }
    if (fd < 0) {
      temp_.clear();
      Release();
      return;
    }
  }
  if (earlier != nullptr) {
    // The new file keeps the earlier one's owner and group as far as the
    // caller may set them, then its permissions, then its attributes, read
    // through the very file.
    Placing_KeepOwner(fd, *earlier);
    const int file = openat(folder_, target_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (file >= 0) {
      Placing_KeepAttributes(fd, ("/proc/self/fd/" + std::to_string(file)).c_str());
      close(file);
    }
    // A write by a caller without CAP_FSETID clears the set-id bits: given
    // again once the bytes are in.
    struct stat kept;
    if (fstat(fd, &kept) == 0 && (kept.st_mode & (S_ISUID | S_ISGID)) != 0) setIdMode_ = kept.st_mode & 07777;
  }
  file_ = fdopen(fd, mode);
  if (file_ == nullptr) {
    const int err = errno;
    close(fd);
    if (!temp_.empty()) unlinkat(folder_, temp_.c_str(), 0);
    temp_.clear();
    unnamed_ = false;
    Release();
    errno = err;
  }
}

// A device or FIFO at the name reached takes the bytes as they come,
// through the one opener of special files: judged, never through a link,
// never waiting (a FIFO no one reads is refused, ENXIO), and only the very
// file judged. Another user's in a folder others may write is refused
// before it is opened; a folder or socket is refused.
void WholeFile::OpenInPlace(const char* mode) {
  std::string why;
  const int fd = NameTrust_OpenSpecial(folder_, target_, shown_, &why);
  if (fd < 0) {
    const int err = errno;
    if (err != EISDIR) why_ = why;
    errno = err;
    return;
  }
  if ((file_ = fdopen(fd, mode)) == nullptr) {
    const int err = errno;
    close(fd);
    errno = err;
  }
}

// Closes the folder, errno kept.
void WholeFile::Release() {
  if (folder_ < 0) return;
  const int err = errno;
  close(folder_);
  folder_ = -1;
  errno = err;
}

WholeFile::~WholeFile() {
  if (file_ != nullptr) {
    const int err = errno;
    fclose(file_);
    // Unfinished through standard output's own file: put back as it was.
    if (const std::unique_ptr<InPlace> f = std::move(inPlace_)) {
      if (!f->PutBack())
        AvmLog("write file failed %s: cannot be put back as it was: %s \n", path_.c_str(), strerror(errno));
      f->GiveBackFlags();
    }
    if (!temp_.empty()) unlinkat(folder_, temp_.c_str(), 0);
    // A file of a set left unfinished leaves the set short.
    if (t_set != nullptr) t_set->Fail(err);
    errno = err;
  }
  Release();
}

namespace {

// The outcome of a finished file: told (to tell, else the log) and its set
// failed when err.
bool Finished(const std::string& path, int err, std::string* tell) {
  if (err == 0) return true;
  if (tell != nullptr)
    *tell = strerror(err);
  else
    AvmLog("write file failed %s: %s \n", path.c_str(), strerror(err));
  if (t_set != nullptr) t_set->Fail(err);
  errno = err;
  return false;
}

}  // namespace

bool WholeFile::Finish(bool ok) {
  if (file_ == nullptr) return false;
  int err = 0;
  if (!ok) err = errno != 0 ? errno : EIO;
  if (fflush(file_) != 0 && err == 0) err = errno;
  if (const std::unique_ptr<InPlace> f = std::move(inPlace_)) {
    // Standard output's own file: synced, or put back as it held before
    // once the stream (which may still write what it holds) is closed.
    if (fsync(f->fd) != 0 && err == 0) err = errno;
    if (fclose(file_) != 0 && err == 0) err = errno;
    file_ = nullptr;
    if (err != 0 && !f->PutBack())
      AvmLog("write file failed %s: cannot be put back as it was: %s \n", path_.c_str(), strerror(errno));
    f->GiveBackFlags();
    return Finished(path_, err, tell_);
  }
  const bool inPlace = temp_.empty() && !unnamed_;
  if (setIdMode_ != 0 && err == 0) (void)fchmod(fileno(file_), setIdMode_);
  // A device or pipe written in place may take no sync.
  if (fsync(fileno(file_)) != 0 && err == 0 && !(inPlace && errno == EINVAL)) err = errno;
  // The temporary is named through a descriptor of its own, which keeps its
  // writer's lock: the stream's goes with it.
  int own = -1;
  if (err == 0 && !inPlace) {
    own = fcntl(fileno(file_), F_DUPFD_CLOEXEC, 3);
    if (own < 0 && err == 0) err = errno;
  }
  if (fclose(file_) != 0 && err == 0) err = errno;
  file_ = nullptr;
  if (err == 0 && !inPlace) {
    if (t_set != nullptr) {
      // Whole and synced: the set names it with the others.
      const int folder = fcntl(folder_, F_DUPFD_CLOEXEC, 3);
      if (folder < 0) {
        err = errno;
      } else {
        t_set->held.push_back({folder, own, temp_, target_, path_});
        own = -1;
        temp_.clear();
      }
    } else if (TakeName(folder_, own, temp_, target_)) {
      temp_.clear();
    } else {
      err = errno;
    }
  }
  if (own >= 0) close(own);
  if (!temp_.empty()) unlinkat(folder_, temp_.c_str(), 0);
  temp_.clear();
  unnamed_ = false;
  Release();
  return Finished(path_, err, tell_);
}

std::string WholeFile_StickyWhy(int folder, const std::string& name) {
  const int err = errno;
  struct stat d, file;
  std::string why;
  if (fstat(folder, &d) == 0 && fstatat(folder, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(file.st_mode))
    why = StickyWhy(d, file);
  errno = err;
  return why;
}

bool WholeFile_Write(const char* path, const void* data, size_t size) {
  WholeFile out(path);
  if (out.file() == nullptr) return false;
  return out.Finish(size == 0 || fwrite(data, 1, size, out.file()) == size);
}

void WholeFile_ForceNamedTemporaries(bool force) { g_forceNamed.store(force); }
