#include "host_files.h"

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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <utility>

#include "host_placing.h"

namespace {


// The last part of a path.
std::string BaseOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Every byte of buf to fd; false with errno set on the first failed write.
bool WriteAll(int fd, const uint8_t* buf, size_t n) {
  while (n > 0) {
    const ssize_t k = write(fd, buf, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      if (k == 0) errno = EIO;
      return false;
    }
    buf += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool Fail(std::string* why, int err) {
  if (why != nullptr) *why = strerror(err);
  return false;
}

// The name an output path leads to, its links followed only where each is
// trusted, and that name itself (a FIFO, a device, a socket) judged the
// same way (host_placing::NameTrust_*). False with *why naming the link or
// name and its owner.
bool TrustedTarget(const std::string& path, std::string* target, std::string* why) {
  std::string distrust;
  if (host_placing::NameTrust_FollowLinks(path, target, &distrust) &&
      host_placing::NameTrust_Check(*target, &distrust))
    return true;
  if (why != nullptr) *why = distrust;
  return false;
}

// The descriptors held for FIFOs found to have a reader before the work,
// by device and inode: the write goes through the same descriptor, so the
// reader never sees the end of the stream in between.
std::map<std::pair<dev_t, ino_t>, int>& HeldFifos() {
  static std::map<std::pair<dev_t, ino_t>, int> held;
  return held;
}

// The descriptor standard output (or standard error) was moved to while set
// aside; -1 when none.
int g_asideFd[3] = {-1, -1, -1};

// Writes in place: a device, a pipe, or a file no path of which is known.
bool WriteInPlace(const std::string& path, const std::vector<uint8_t>& bytes, std::string* why) {
  struct stat st;
  int fd = -1;
  const bool found = stat(path.c_str(), &st) == 0;
  if (!found) st.st_mode = 0;
  if (found && S_ISFIFO(st.st_mode)) {
    auto& held = HeldFifos();
    const auto it = held.find({st.st_dev, st.st_ino});
    if (it != held.end()) {
      fd = it->second;
      held.erase(it);
      const int flags = fcntl(fd, F_GETFL);
      if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
  }
  // Opened without waiting (a FIFO with no reader is refused, not waited
  // on), then written in the blocking way.
  if (fd < 0) {
    fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENXIO && S_ISFIFO(st.st_mode)) {
      if (why != nullptr) *why = "no reader";
      return false;
    }
    if (fd < 0) return Fail(why, errno);
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  const bool ok = WriteAll(fd, bytes.data(), bytes.size());
  const int err = errno;
  if (close(fd) != 0 && ok) return Fail(why, errno);
  return ok ? true : Fail(why, err);
}

// The descriptor among standard output, standard error and the ones they
// were set aside to that has the regular file st open, or -1.
int StreamHolding(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return -1;
  const int fds[] = {g_asideFd[1], g_asideFd[2], 1, 2};
  for (const int fd : fds) {
    struct stat f;
    if (fd >= 0 && fstat(fd, &f) == 0 && S_ISREG(f.st_mode) && f.st_dev == st.st_dev && f.st_ino == st.st_ino)
      return fd;
  }
  return -1;
}

// size bytes of the file open on fd at at into buf (fewer where the file is
// shorter); a descriptor open for writing only reads through the file
// opened again. False with errno set.
bool ReadAt(int fd, off_t at, std::string* buf) {
  int from = fd;
  int reader = -1;
  size_t done = 0;
  while (done < buf->size()) {
    const ssize_t n = pread(from, &(*buf)[done], buf->size() - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EBADF && reader < 0) {
      reader = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
      if (reader < 0) return false;
      from = reader;
      continue;
    }
    if (n <= 0) {
      const int err = errno;
      if (reader >= 0) close(reader);
      errno = err;
      if (n < 0) return false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (reader >= 0) close(reader);
  buf->resize(done);
  return true;
}

// Writes through a descriptor the shell opened, at its offset (or its end,
// for >>): the bytes before it and the lines written after it stay. A failed
// write puts back what it wrote over and cuts the file back past the last
// byte it did not write (a hole it made by writing past the end is its own),
// never below the earlier length, so lines another process appended
// meanwhile stay; the offset stands where the write began.
bool WriteThrough(int fd, const std::vector<uint8_t>& bytes, std::string* why) {
  const bool append = (fcntl(fd, F_GETFL) & O_APPEND) != 0;
  const off_t start = append ? lseek(fd, 0, SEEK_END) : lseek(fd, 0, SEEK_CUR);
  struct stat st;
  if (start < 0 || fstat(fd, &st) != 0) return Fail(why, errno);
  // The earlier bytes the picture goes over (a descriptor inside the file,
  // 1<> f); where they cannot be read the write is refused.
  std::string earlier;
  if (start < st.st_size) {
    earlier.resize(static_cast<size_t>(std::min<off_t>(st.st_size - start, static_cast<off_t>(bytes.size()))));
    if (!ReadAt(fd, start, &earlier)) return Fail(why, errno);
  }
  host_placing::WrittenRanges mine;
  if (!append && start > st.st_size) mine.Note(st.st_size, start);
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
  int err = 0;
  while (left > 0) {
    const ssize_t k = write(fd, p, left);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      err = k == 0 ? EIO : errno;
      break;
    }
    // Where the bytes landed: appended at the end as it was then.
    const off_t now = lseek(fd, 0, SEEK_CUR);
    const off_t end = now >= 0 ? now : start + static_cast<off_t>(p - bytes.data()) + k;
    mine.Note(end - k, end);
    p += k;
    left -= static_cast<size_t>(k);
  }
  if (err == 0) return true;
  struct stat now;
  if (fstat(fd, &now) == 0) {
    const off_t to = mine.CutTo(now.st_size, st.st_size);
    if (to < now.st_size) (void)ftruncate(fd, to);
  }
  size_t done = 0;
  while (done < earlier.size()) {
    const ssize_t n = pwrite(fd, earlier.data() + done, earlier.size() - done, start + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  lseek(fd, start, SEEK_SET);
  return Fail(why, err);
}

bool g_namedTemporaries = false;

std::atomic<unsigned> g_tempCount{0};

// A folder held open so that names are made in it by themselves: a path as
// long as the system takes stays usable although a name made beside its
// last one is longer.
int OpenFolder(const std::string& dir) { return open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }

// A folder that new files can be made in: tried with a file made and
// removed at once (permissions alone do not tell, for root, a read-only
// mount or a file system like /proc).
bool WritableFolder(const std::string& dir, std::string* why) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    *why = strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = strerror(ENOTDIR);
    return false;
  }
  const int folder = OpenFolder(dir);
  if (folder < 0) {
    *why = strerror(errno);
    return false;
  }
  // A file with no name where the file system makes them: a killed run
  // leaves nothing. Where it does not, a named file gives the reason.
  int fd = g_namedTemporaries ? -1 : openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    close(folder);
    return true;
  }
  // Held locked while it has its name: a run of another PID namespace with
  // the same id tells it live.
  std::string probe;
  for (int k = 0; k < 100; ++k) {
    probe = ".avmhost-probe-" + std::to_string(getpid()) + std::to_string(k);
    fd = openat(folder, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 && !host_placing::Placing_HoldTemporary(folder, probe.c_str(), fd)) {
      close(fd);
      fd = -1;
      continue;
    }
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) {
    *why = strerror(errno);
    close(folder);
    return false;
  }
  unlinkat(folder, probe.c_str(), 0);
  close(fd);
  close(folder);
  return true;
}

// lut_config.krv: magic word, then with 43 points a camera (every board
// layout's count) the quad width and height at byte 436 + 80 * 43.
constexpr uint32_t kCameraFileMagic = 0x05080101u;
constexpr long kQuadSizeOffset = 436 + 80 * 43;
constexpr int32_t kDefaultQuadW = 1440, kDefaultQuadH = 1152;
constexpr int32_t kMinQuadSide = 2, kMaxQuadSide = 32768;

}  // namespace

// The folder a path lies in ("." for a bare name).
std::string HostPath_Folder(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

// The path with its symbolic links followed, each relative target taken
// from the link's folder; where the chain cannot be followed further it
// stops, and the open that follows reports why.
std::string HostPath_FollowLinks(const std::string& path) {
  std::string p = path;
  std::vector<char> buf(PATH_MAX + 1);
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    const ssize_t n = readlink(p.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return p;
    const std::string next(buf.data(), static_cast<size_t>(n));
    p = next[0] == '/' ? next : HostPath_Folder(p) + "/" + next;
  }
  return p;
}

bool HostOutput_FolderUsable(const std::string& dir, std::string* why) {
  std::string target;
  if (!TrustedTarget(dir, &target, why)) return false;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return WritableFolder(dir, why);
  if (errno != ENOENT) {
    *why = strerror(errno);
    return false;
  }
  // Made once the call's inputs are known good.
  return WritableFolder(HostPath_Folder(dir), why);
}

namespace {

// A FIFO with no reader would take the output only after the work, or
// never: found out now, without waiting, and the descriptor held for the
// write.
bool HoldFifoReader(const std::string& path, const struct stat& st, std::string* why) {
  const auto key = std::make_pair(st.st_dev, st.st_ino);
  if (HeldFifos().count(key) != 0) return true;
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = errno == ENXIO ? "no reader" : strerror(errno);
    return false;
  }
  HeldFifos()[key] = fd;
  return true;
}

}  // namespace

bool HostOutput_FileUsable(const std::string& path, std::string* why) {
  // Another user's link or FIFO where others may write is no output.
  std::string target;
  if (!TrustedTarget(path, &target, why)) return false;
  struct stat st;
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) {
      *why = strerror(EISDIR);
      return false;
    }
    // Standard output's or standard error's own file is written through
    // the open descriptor; its folder is not used. A descriptor the shell
    // opened for reading only (1< f) refuses the write as write(2) would,
    // found now rather than after the work.
    const int stream = StreamHolding(st);
    if (stream >= 0) {
      const int flags = fcntl(stream, F_GETFL);
      if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
        *why = strerror(EBADF);
        return false;
      }
      return true;
    }
    // A FIFO with no reader would take the picture only after the work, or
    // never: found out now, and the descriptor held for the write.
    if (S_ISFIFO(st.st_mode)) return HoldFifoReader(target, st, why);
    // A device or pipe is written as it is, nothing made beside it.
    if (!S_ISREG(st.st_mode)) {
      if (access(target.c_str(), W_OK) == 0) return true;
      *why = strerror(errno);
      return false;
    }
    // The file is replaced, not written; still, one the caller may not
    // write is not the caller's to replace.
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      *why = strerror(errno);
      return false;
    }
  } else if (errno != ENOENT) {
    *why = strerror(errno);  // e.g. a name longer than the file system takes
    return false;
  }
  const std::string folder = HostPath_Folder(target);
  if (!WritableFolder(folder, why)) return false;
  // The name itself must fit the folder's file system: refused now, not
  // after the work.
  const long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
  if (nameMax > 0 && BaseOf(target).size() > static_cast<size_t>(nameMax)) {
    *why = strerror(ENAMETOOLONG);
    return false;
  }
  return true;
}

namespace {

// The new file takes the earlier one's owner and group where the caller may
// set them (root; a file of the caller's own), then its permissions (a
// change of owner clears set-id bits).
void KeepOwnerAndMode(int fd, const struct stat& earlier) {
  if (fchown(fd, earlier.st_uid, earlier.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), earlier.st_gid) != 0) {
    // Neither may be set: the caller's own owner stays.
  }
  (void)fchmod(fd, earlier.st_mode & 07777);
}



// A short hidden name for a temporary, the run's own: a later run removes
// it once this one is gone.
std::string NewTempName() {
  return ".avmhost-" + std::to_string(getpid()) + "-" + std::to_string(g_tempCount++) + ".tmp";
}

// A short hidden name in the folder that is free at the time.
int OpenNamedTemporary(int folder, std::string* temp) {
  int fd = -1;
  for (int k = 0; k < 100 && fd < 0; ++k) {
    *temp = NewTempName();
    fd = openat(folder, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
    // Held while this run lives; one removed before the lock is made again.
    if (fd >= 0 && !host_placing::Placing_HoldTemporary(folder, temp->c_str(), fd)) {
      close(fd);
      fd = -1;
    }
  }
  return fd;
}

// Gives the unnamed file fd its name: straight under base when none is
// there, else under a short hidden name renamed over base.
bool NameUnnamed(int folder, int fd, const std::string& base, bool exists, int* err) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (!exists) {
    if (linkat(AT_FDCWD, self.c_str(), folder, base.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) {
      *err = errno;
      return false;
    }
  }
  for (int k = 0; k < 100; ++k) {
    const std::string temp = NewTempName();
    if (linkat(AT_FDCWD, self.c_str(), folder, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      *err = errno;
      return false;
    }
    if (renameat(folder, temp.c_str(), folder, base.c_str()) == 0) return true;
    *err = errno;
    unlinkat(folder, temp.c_str(), 0);
    return false;
  }
  *err = EEXIST;
  return false;
}

// Writes a removed regular file that path still reaches (a descriptor's
// link): opened first and looked at through the descriptor, so a file that
// has a name is never truncated here. *removed tells whether it was such a
// file (the outcome then the write's).
bool WriteRemoved(const std::string& path, const std::vector<uint8_t>& bytes, std::string* why, bool* removed) {
  *removed = false;
  const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat o;
  if (fstat(fd, &o) != 0 || !S_ISREG(o.st_mode) || o.st_nlink != 0) {
    close(fd);
    return false;
  }
  *removed = true;
  bool ok = ftruncate(fd, 0) == 0 && WriteAll(fd, bytes.data(), bytes.size());
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  return ok ? true : Fail(why, err);
}

}  // namespace

void HostFile_UseNamedTemporaries(bool on) { g_namedTemporaries = on; }

bool HostFile_WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string* why) {
  // Links are followed, and names that are not regular files opened, only
  // where no other user may have put them (checked again below, each time
  // the links are followed).
  std::string target;
  if (!TrustedTarget(path, &target, why)) return false;
  struct stat st;
  bool exists = stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return Fail(why, EISDIR);
  // Standard output's or standard error's own file: written in place
  // through its descriptor, as the shell opened it.
  if (exists) {
    const int stream = StreamHolding(st);
    if (stream >= 0) return WriteThrough(stream, bytes, why);
  }
  // A device or pipe takes the bytes as they come; no file is made.
  if (exists && !S_ISREG(st.st_mode)) return WriteInPlace(target, bytes, why);
  // The file the path names and the one its links' last name names are one
  // file, unless another writer renamed a new file over it in between (looked
  // at again: the newer one is replaced whole like any other) or no name is
  // left to the file (a descriptor's link of a file since removed), which
  // only the file itself can take the bytes.
  for (int look = 0;; ++look) {
    if (!TrustedTarget(path, &target, why)) return false;
    struct stat t;
    if (!exists || (lstat(target.c_str(), &t) == 0 && t.st_dev == st.st_dev && t.st_ino == st.st_ino)) break;
    if (st.st_nlink == 0) {
      bool removed = false;
      if (WriteRemoved(path, bytes, why, &removed)) return true;
      if (removed) return false;
    }
    if (look == 16) break;  // replaced all the time: the new file replaces whatever is there by then
    exists = stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) break;  // its rename meets it
  }
  const int folder = OpenFolder(HostPath_Folder(target));
  if (folder < 0) return Fail(why, errno);
  // A placing a run left here is finished, and what gone runs left removed.
  host_placing::Placing_Settle(folder);
  // The file has no name until it is whole: a run killed part way leaves
  // nothing. Where the file system makes no unnamed files, a short hidden
  // name (any name the file system takes for the picture leaves room for
  // it), which a later run removes once this one is gone.
  std::string temp;
  bool unnamed = !g_namedTemporaries;
  int fd = unnamed ? openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666) : -1;
  // Locked before it has any name: the hidden name it takes before its
  // rename is live while this run is.
  if (fd >= 0) (void)flock(fd, LOCK_EX);
  // Refused (EOPNOTSUPP, EISDIR, EINVAL on file systems without them, or
  // any other reason): the named file says why, if it fails too.
  if (fd < 0) {
    unnamed = false;
    fd = OpenNamedTemporary(folder, &temp);
  }
  if (fd < 0) {
    const int err = errno;
    close(folder);
    return Fail(why, err);
  }
  if (exists) {
    KeepOwnerAndMode(fd, st);
    host_placing::Placing_KeepAttributes(fd, target.c_str());
  }
  bool ok = WriteAll(fd, bytes.data(), bytes.size());
  int err = errno;
  // On storage before it takes the name: a crash leaves the old file or
  // the new one, never an empty one.
  if (ok && fsync(fd) != 0) {
    ok = false;
    err = errno;
  }
  const std::string base = BaseOf(target);
  if (ok && unnamed) ok = NameUnnamed(folder, fd, base, exists, &err);
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!unnamed) {
    if (ok && renameat(folder, temp.c_str(), folder, base.c_str()) != 0) {
      ok = false;
      err = errno;
    }
    if (!ok) unlinkat(folder, temp.c_str(), 0);
  }
  close(folder);
  return ok ? true : Fail(why, err);
}

int HostFile_StdStream(const std::string& path) {
  struct stat p;
  if (stat(path.c_str(), &p) != 0) return 0;
  for (const int fd : {1, 2}) {
    struct stat a;
    // A device (a terminal, /dev/null) takes the lines and the picture alike.
    if (fstat(fd, &a) == 0 && !S_ISCHR(a.st_mode) && a.st_dev == p.st_dev && a.st_ino == p.st_ino) return fd;
  }
  return 0;
}

HostStreamAside::HostStreamAside(int fd) {
  if (fd != 1 && fd != 2) return;
  fflush(stdout);
  fflush(stderr);
  saved_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (saved_ < 0) return;
  fd_ = fd;
  g_asideFd[fd] = saved_;
  // The command's lines (and the library's log) to the other stream.
  dup2(fd == 1 ? 2 : 1, fd);
}

std::string HostStreamAside::path() const {
  if (saved_ < 0) return fd_ == 2 ? "/dev/stderr" : "/dev/stdout";
  return "/proc/self/fd/" + std::to_string(saved_);
}

HostStreamAside::~HostStreamAside() {
  if (saved_ < 0) return;
  fflush(stdout);
  fflush(stderr);
  dup2(saved_, fd_);
  close(saved_);
  g_asideFd[fd_] = -1;
}

bool HostOutput_MakeFolder(const std::string& dir, std::string* why) {
  if (mkdir(dir.c_str(), 0755) == 0) return true;
  if (errno == EEXIST) return WritableFolder(dir, why);
  *why = strerror(errno);
  return false;
}

bool HostOutput_CheckFolder(const std::string& dir) {
  std::string why;
  if (HostOutput_FolderUsable(dir, &why)) return true;
  fprintf(stderr, "avmhost: cannot write %s: %s\n", dir.c_str(), why.c_str());
  return false;
}

bool HostOutput_CheckDataFolder(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 && errno == ENOENT) return true;
  std::string why;
  if (WritableFolder(dir, &why)) return true;
  fprintf(stderr, "avmhost: cannot write %s: %s\n", dir.c_str(), why.c_str());
  return false;
}

namespace {

// Where a path's file lies once its links are followed: its folder's device
// and inode and its last name; false when the folder is not there.
bool PlaceOf(const std::string& path, dev_t* dev, ino_t* ino, std::string* name) {
  const std::string target = HostPath_FollowLinks(path);
  struct stat st;
  if (stat(HostPath_Folder(target).c_str(), &st) != 0) return false;
  *dev = st.st_dev;
  *ino = st.st_ino;
  *name = BaseOf(target);
  return true;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat x, y;
  const bool hasA = stat(a.c_str(), &x) == 0, hasB = stat(b.c_str(), &y) == 0;
  if (hasA && hasB) return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
  if (hasA || hasB) return false;
  dev_t da, db;
  ino_t ia, ib;
  std::string na, nb;
  return PlaceOf(a, &da, &ia, &na) && PlaceOf(b, &db, &ib, &nb) && da == db && ia == ib && na == nb;
}

}  // namespace

bool HostOutput_CheckApart(const std::vector<std::string>& outputs, const std::vector<HostRunFile>& files) {
  for (const std::string& out : outputs)
    for (const HostRunFile& f : files)
      if (SameFile(out, f.path)) {
        fprintf(stderr, "avmhost: cannot write %s: it is this run's %s %s\n", out.c_str(), f.role.c_str(),
                f.path.c_str());
        return false;
      }
  return true;
}

bool HostOutput_CheckReplaced(const std::string& dir, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) continue;
    fprintf(stderr, "avmhost: cannot write %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  return true;
}

bool HostOutput_CheckNames(const std::string& dir, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    std::string target, why;
    bool ok = TrustedTarget(path, &target, &why);
    struct stat st;
    if (ok && stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      if (S_ISFIFO(st.st_mode)) {
        ok = HoldFifoReader(target, st, &why);
      } else if (S_ISSOCK(st.st_mode)) {
        ok = false;
        why = strerror(ENXIO);
      } else if (access(target.c_str(), W_OK) != 0) {
        ok = false;
        why = strerror(errno);
      }
    }
    if (ok) continue;
    fprintf(stderr, "avmhost: cannot write %s: %s\n", path.c_str(), why.c_str());
    return false;
  }
  return true;
}

const std::vector<std::string>& HostData_BirdseyeFiles() {
  static const std::vector<std::string> names = {
      "lut_birdseye.krv", "lut_config.krv",  "lut_dyncalpha.krv", "lut_mixareainfo.krv", "adas_base.krv",
      "adas_apa.krv",     "adas_bsds.krv",   "adas_ldws.krv",     "adas_lvsa.krv",       "adas_mods.krv",
      "adas_rcta.krv"};
  return names;
}

bool HostData_CheckFolderName(const std::string& dir) {
  if (dir.size() <= kHostDataFolderMax) return true;
  fprintf(stderr, "avmhost: the data folder %s is %zu characters long; the library takes at most %zu\n", dir.c_str(),
          dir.size(), kHostDataFolderMax);
  return false;
}

bool HostOutput_CheckFile(const std::string& path) {
  std::string why;
  if (HostOutput_FileUsable(path, &why)) return true;
  fprintf(stderr, "avmhost: cannot write %s: %s\n", path.c_str(), why.c_str());
  return false;
}

bool CameraFile_QuadSize(const std::string& path, int32_t* width, int32_t* height, std::string* why) {
  std::string refused;
  FILE* f = host_placing::ReadOpen_File(path.c_str(), "rb", &refused);
  if (f == nullptr) {
    *why = refused.empty() ? strerror(errno) : refused;
    return false;
  }
  uint32_t magic = 0;
  const bool isCameraFile = fread(&magic, sizeof magic, 1, f) == 1 && magic == kCameraFileMagic;
  int32_t size[2] = {kDefaultQuadW, kDefaultQuadH};
  if (isCameraFile && fseek(f, kQuadSizeOffset, SEEK_SET) == 0 && fread(size, sizeof size, 1, f) != 1) {
    size[0] = kDefaultQuadW;
    size[1] = kDefaultQuadH;
  }
  fclose(f);
  if (!isCameraFile) {
    *why = "not a camera parameter file";
    return false;
  }
  if (size[0] < kMinQuadSide || size[0] > kMaxQuadSide || size[1] < kMinQuadSide || size[1] > kMaxQuadSide) {
    *why = "its quad frame size is out of range";
    return false;
  }
  *width = size[0];
  *height = size[1];
  return true;
}

bool CameraFile_CheckGroup(const std::string& cameraFile, int32_t group) {
  // The group number follows the magic, three sizes, the model, the four
  // lens slots and two further words.
  constexpr long kGroupOffset = 44;
  std::string refused;
  FILE* f = host_placing::ReadOpen_File(cameraFile.c_str(), "rb", &refused);
  if (f == nullptr) {
    fprintf(stderr, "avmhost: cannot read the camera file %s: %s\n", cameraFile.c_str(),
            refused.empty() ? strerror(errno) : refused.c_str());
    return false;
  }
  uint32_t magic = 0;
  int32_t found = -1;
  const bool read = fread(&magic, sizeof magic, 1, f) == 1 && magic == kCameraFileMagic &&
                    fseek(f, kGroupOffset, SEEK_SET) == 0 && fread(&found, sizeof found, 1, f) == 1;
  fclose(f);
  if (!read) {
    fprintf(stderr, "avmhost: cannot read the camera file %s: not a camera parameter file\n", cameraFile.c_str());
    return false;
  }
  if (found == group) return true;
  if (found == 0)
    fprintf(stderr, "avmhost: the camera file %s is a four-camera file; the six-camera view needs group %d's\n",
            cameraFile.c_str(), group);
  else
    fprintf(stderr, "avmhost: the camera file %s holds camera group %d; group %d's is needed here\n",
            cameraFile.c_str(), found, group);
  return false;
}

bool CameraFile_CheckFrame(const std::string& cameraFile, const std::string& frame, int32_t width, int32_t height) {
  int32_t w = 0, h = 0;
  std::string why;
  if (!CameraFile_QuadSize(cameraFile, &w, &h, &why)) {
    fprintf(stderr, "avmhost: cannot read the camera file %s: %s\n", cameraFile.c_str(), why.c_str());
    return false;
  }
  if (width == w && height == h) return true;
  fprintf(stderr, "avmhost: %s is a %d x %d frame; the camera file %s describes a %d x %d quad frame\n",
          frame.c_str(), width, height, cameraFile.c_str(), w, h);
  return false;
}
