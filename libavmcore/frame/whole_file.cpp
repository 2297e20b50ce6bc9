#include "frame/whole_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "frame/log.h"
#include "frame/placing_record.h"

namespace {

std::atomic<unsigned> g_tempCount{0};
std::atomic<bool> g_forceNamed{false};

// The folder a path lies in ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The path with its symbolic links followed, each relative target taken
// from the link's folder. A chain too long is left where it stops; the
// open that follows reports it.
std::string FollowLinks(const std::string& path) {
  std::string p = path;
  std::vector<char> buf(PATH_MAX + 1);
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    const ssize_t n = readlink(p.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return p;
    std::string next(buf.data(), static_cast<size_t>(n));
    p = next[0] == '/' ? next : FolderOf(p) + "/" + next;
  }
  return p;
}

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
        if (e.kind == 'R') unlinkat(gr.folder, e.kept.c_str(), 0);
      continue;
    }
    if (!ok) {
      gr.record.back = true;
      if (!Placing_WriteRecord(gr.folder, gr.record) || !Placing_Back(gr.folder, gr.record)) {
        AvmLog("an earlier set cannot be put back yet: %s\n", strerror(errno));
        continue;  // the record stays: the next one here finishes it
      }
    }
    Placing_Finish(gr.folder, gr.record);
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

WholeFile::WholeFile(const char* path, const char* mode) {
  if (path == nullptr || path[0] == '\0') {
    errno = ENOENT;
    if (t_set != nullptr) t_set->Fail(errno);
    return;
  }
  path_ = path;
  Open(mode);
  if (file_ != nullptr) return;
  const int err = errno;
  AvmLog("open file failed %s: %s \n", path, strerror(err));
  if (t_set != nullptr) t_set->Fail(err);
  errno = err;
}

// The regular file open on fd, written through a descriptor of its own
// sharing the offset (and O_APPEND): its earlier bytes stay.
void WholeFile::InPlaceThrough(int fd, const char* mode) {
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return;  // errno set, file_ null
  // Where the file begins, for a failed write to be cut back to.
  const int flags = fcntl(own, F_GETFL);
  start_ = lseek(own, 0, flags >= 0 && (flags & O_APPEND) != 0 ? SEEK_END : SEEK_CUR);
  // fdopen truncates nothing and leaves the descriptor's flags as they are.
  file_ = fdopen(own, mode);
  if (file_ == nullptr) {
    const int err = errno;
    close(own);
    errno = err;
  }
}

void WholeFile::Open(const char* mode) {
  const char* path = path_.c_str();
  const int named = DescriptorNamed(path_);
  struct stat st;
  if (named >= 0 && fstat(named, &st) == 0 && S_ISREG(st.st_mode)) {
    InPlaceThrough(named, mode);
    return;
  }
  const bool exists = stat(path, &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or pipe takes the bytes as they come (a folder is refused by
    // the open).
    file_ = fopen(path, mode);
    return;
  }
  if (exists) {
    // The file a redirect of standard output or error opened: replacing it
    // would lose the shell's own lines around the output.
    for (int fd : {1, 2}) {
      struct stat o;
      if (fstat(fd, &o) == 0 && S_ISREG(o.st_mode) && o.st_dev == st.st_dev && o.st_ino == st.st_ino) {
        InPlaceThrough(fd, mode);
        return;
      }
    }
  }
  // A file the caller may not write stays refused, as an open for writing
  // would refuse it, although its folder would take the new one.
  if (exists && access(path, W_OK) != 0) return;
  target_ = FollowLinks(path_);
  struct stat t;
  if (exists && (lstat(target_.c_str(), &t) != 0 || t.st_dev != st.st_dev || t.st_ino != st.st_ino)) {
    // The links name no path of this file (a descriptor's link of a file
    // since removed): only the file itself can take the bytes.
    file_ = fopen(path, mode);
    return;
  }
  const std::string folder = FolderOf(target_);
  const size_t slash = target_.rfind('/');
  if (slash != std::string::npos) target_.erase(0, slash + 1);
  folder_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) return;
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
  if (exists) {
    // The new file keeps the earlier one's owner and group where the caller
    // may set them, then its permissions (a change of owner clears the
    // set-id bits).
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
      // An ordinary caller keeps its own.
    }
    (void)fchmod(fd, st.st_mode & 07777);
    Placing_KeepAttributes(fd, path);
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
    if (!temp_.empty()) unlinkat(folder_, temp_.c_str(), 0);
    // A file of a set left unfinished leaves the set short.
    if (t_set != nullptr) t_set->Fail(err);
    errno = err;
  }
  Release();
}

bool WholeFile::Finish(bool ok) {
  if (file_ == nullptr) return false;
  int err = 0;
  if (!ok) err = errno != 0 ? errno : EIO;
  if (fflush(file_) != 0 && err == 0) err = errno;
  const bool inPlace = temp_.empty() && !unnamed_;
  // A device or pipe written in place may take no sync.
  if (fsync(fileno(file_)) != 0 && err == 0 && !(inPlace && errno == EINVAL)) err = errno;
  // The temporary is named through a descriptor of its own, which keeps its
  // writer's lock: the stream's goes with it. Standard output's own file
  // keeps one too, for a failed write to be cut back.
  int own = -1;
  if ((err == 0 && !inPlace) || (inPlace && start_ >= 0)) {
    own = fcntl(fileno(file_), F_DUPFD_CLOEXEC, 3);
    if (own < 0 && err == 0) err = errno;
  }
  if (fclose(file_) != 0 && err == 0) err = errno;
  file_ = nullptr;
  if (inPlace && own >= 0) {
    // Cut back to where it began: the bytes before it stay, no part of a
    // failed write does.
    if (err != 0 && ftruncate(own, start_) == 0) lseek(own, start_, SEEK_SET);
    close(own);
    own = -1;
  }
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
  if (err == 0) return true;
  AvmLog("write file failed %s: %s \n", path_.c_str(), strerror(err));
  if (t_set != nullptr) t_set->Fail(err);
  errno = err;
  return false;
}

bool WholeFile_Write(const char* path, const void* data, size_t size) {
  WholeFile out(path);
  if (out.file() == nullptr) return false;
  return out.Finish(size == 0 || fwrite(data, 1, size, out.file()) == size);
}

void WholeFile_ForceNamedTemporaries(bool force) { g_forceNamed.store(force); }
