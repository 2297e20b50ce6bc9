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

bool Fail(std::string* why, int err) {
  if (why != nullptr) *why = strerror(err);
  errno = err;
  return false;
}

// The folder (an O_PATH descriptor, the caller's to close) and the last
// name an output path leads to, walked by the library's rule: every link
// on the way, at a folder part or at the last name, followed only where
// trusted. False with *why: the link and its owner, or the reason.
bool WalkOutput(const std::string& path, int* dir, std::string* base, std::string* why) {
  std::string shown, line;
  if (host_placing::NameTrust_Walk(AT_FDCWD, path, true, dir, base, &shown, &line)) return true;
  const int err = errno;
  if (why != nullptr) *why = err == EACCES ? line : strerror(err);
  errno = err;
  return false;
}

// The descriptor standard output (or standard error) was moved to while set
// aside; -1 when none.
int g_asideFd[3] = {-1, -1, -1};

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

bool g_namedTemporaries = false;

// Test support (HostFile_StopsForTests): called once a FIFO's reader is
// known and its descriptor held, before any work.
void (*g_afterFifoCheck)() = nullptr;

// A folder that new files can be made in: tried with a file made and
// removed at once (permissions alone do not tell, for root, a read-only
// mount or a file system like /proc).
bool WritableFolderAt(int folder, std::string* why);

bool WritableFolder(const std::string& dir, std::string* why) {
  int folder = -1;
  if (!HostPath_OpenFolder(dir, &folder, why)) return false;
  const bool ok = WritableFolderAt(folder, why);
  close(folder);
  return ok;
}

// The same for the folder open on folder (left open).
bool WritableFolderAt(int folder, std::string* why) {
  // A file with no name where the file system makes them: a killed run
  // leaves nothing. Where it does not, a named file gives the reason.
  int fd = g_namedTemporaries ? -1 : openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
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
    return false;
  }
  unlinkat(folder, probe.c_str(), 0);
  close(fd);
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

bool HostPath_OpenFolder(const std::string& dir, int* folder, std::string* why) {
  int parent = -1;
  std::string base;
  if (!WalkOutput(dir, &parent, &base, why)) return false;
  // The very folder the walk reached, never one a link put there since.
  *folder = openat(parent, base.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int err = errno;
  close(parent);
  return *folder >= 0 || Fail(why, err == ELOOP ? ENOTDIR : err);
}

bool HostOutput_FolderUsable(const std::string& dir, std::string* why) {
  int parent = -1;
  std::string base;
  if (!WalkOutput(dir, &parent, &base, why)) return false;
  struct stat st;
  const bool exists = fstatat(parent, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  const int err = errno;
  close(parent);
  if (exists) return WritableFolder(dir, why);
  if (err != ENOENT) return Fail(why, err);
  // Made once the call's inputs are known good.
  return WritableFolder(HostPath_Folder(dir), why);
}

namespace {

// A name that is no regular file or folder, judged as an output before any
// work by the one opener's rule: another user's where others may write is
// refused, a socket takes no file, a FIFO must have a reader (its
// descriptor held for the write, so the reader never sees the stream end in
// between), a device must be one the caller may write (not opened here).
bool SpecialUsable(int dir, const std::string& base, const std::string& shown, const struct stat& st,
                   std::string* why) {
  if (!host_placing::NameTrust_CheckAt(dir, base, shown, why)) return false;
  if (S_ISSOCK(st.st_mode)) {
    *why = "it is a socket, which takes no file";
    errno = ENXIO;
    return false;
  }
  if (S_ISFIFO(st.st_mode)) {
    const int fd = host_placing::NameTrust_OpenSpecial(dir, base, shown, why);
    struct stat now;
    // A socket put there since the look refuses the open as well.
    if (fd < 0 && errno == ENXIO)
      *why = fstatat(dir, base.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(now.st_mode)
                 ? "it is a socket, which takes no file"
                 : "no reader";
    if (fd < 0) return false;
    host_placing::NameTrust_Hold(fd);
    if (g_afterFifoCheck != nullptr) g_afterFifoCheck();
    return true;
  }
  if (faccessat(dir, base.c_str(), W_OK, AT_EACCESS) == 0) return true;
  return Fail(why, errno);
}

}  // namespace

bool HostOutput_FileUsable(const std::string& path, std::string* why) {
  // Another user's link (at any part of the path) or FIFO where others may
  // write is no output.
  int dir = -1;
  std::string base;
  if (!WalkOutput(path, &dir, &base, why)) return false;
  // The name held at one last look: a link put there since the walk is
  // judged and followed as every link, and only the kernel's own link to an
  // open file (on /proc) is left to follow; the file is judged by what is
  // held, never by its name again.
  std::string shown = path, late;
  int held = -1;
  const bool looked = host_placing::NameTrust_HoldLast(&dir, &base, &shown, &late, &held);
  const int lookErr = errno;
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) close(fd);
    }
  } closer{dir}, heldCloser{held};
  if (!looked) {
    if (why != nullptr) *why = lookErr == EACCES || lookErr == EAGAIN ? late : strerror(lookErr);
    errno = lookErr;
    return false;
  }
  struct stat st;
  bool there = held >= 0 && fstat(held, &st) == 0;
  const bool kernels = there && S_ISLNK(st.st_mode);
  if (kernels) there = fstatat(dir, base.c_str(), &st, 0) == 0;
  if (!there) {
    const int err = held >= 0 ? errno : lookErr;
    if (err != ENOENT) return Fail(why, err);  // e.g. a name longer than the file system takes
  } else {
    if (S_ISDIR(st.st_mode)) return Fail(why, EISDIR);
    // Standard output's or standard error's own file is written through
    // the open descriptor; its folder is not used. A descriptor the shell
    // opened for reading only (1< f) refuses the write as write(2) would,
    // found now rather than after the work.
    const int stream = StreamHolding(st);
    if (stream >= 0) {
      const int flags = fcntl(stream, F_GETFL);
      if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) return Fail(why, EBADF);
      return true;
    }
    if (!S_ISREG(st.st_mode)) return SpecialUsable(dir, base, path, st, why);
    // The file is replaced, not written; still, one the caller may not
    // write is not the caller's to replace (the very file held judged).
    const std::string file = kernels ? base : "/proc/self/fd/" + std::to_string(held);
    if (faccessat(kernels ? dir : AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) return Fail(why, errno);
  }
  // The folder the walk reached (that of the file a link names).
  if (!WritableFolderAt(dir, why)) return false;
  // The name itself must fit the folder's file system: refused now, not
  // after the work.
  const long nameMax = fpathconf(dir, _PC_NAME_MAX);
  if (nameMax > 0 && base.size() > static_cast<size_t>(nameMax)) return Fail(why, ENAMETOOLONG);
  return true;
}

void HostFile_UseNamedTemporaries(bool on) {
  g_namedTemporaries = on;
  host_placing::WholeFile_ForceNamedTemporaries(on);
}

bool HostFile_WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string* why) {
  // The library's writer, and its one opener: the path walked a name at a
  // time (each link judged), the file made whole beside its name, a special
  // file opened only as judged. A file that standard output or standard
  // error was set aside from is written through the descriptor it went to.
  std::string name = path;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    for (const int fd : {g_asideFd[1], g_asideFd[2]}) {
      struct stat f;
      if (fd >= 0 && fstat(fd, &f) == 0 && f.st_dev == st.st_dev && f.st_ino == st.st_ino)
        name = "/proc/self/fd/" + std::to_string(fd);
    }
  std::string told;
  host_placing::WholeFile out(name.c_str(), "wb", &told);
  if (out.file() == nullptr) {
    if (why != nullptr) *why = told;
    return false;
  }
  const bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), out.file()) == bytes.size();
  if (out.Finish(ok)) return true;
  if (why != nullptr) *why = told;
  return false;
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
  // Made in the folder the walk reached: another user's link on the way is
  // never followed, nor one put there since.
  int parent = -1;
  std::string base;
  if (!WalkOutput(dir, &parent, &base, why)) return false;
  host_placing::NameTrust_StopAfterWalk(parent, base);
  const bool made = mkdirat(parent, base.c_str(), 0755) == 0;
  const int err = errno;
  close(parent);
  if (made) return true;
  if (err == EEXIST) return WritableFolder(dir, why);
  return Fail(why, err);
}

bool HostOutput_CheckFolder(const std::string& dir) {
  std::string why;
  if (HostOutput_FolderUsable(dir, &why)) return true;
  fprintf(stderr, "avmhost: cannot write %s: %s\n", dir.c_str(), why.c_str());
  return false;
}

bool HostOutput_CheckDataFolder(const std::string& dir) {
  std::string why;
  int parent = -1;
  std::string base;
  if (WalkOutput(dir, &parent, &base, &why)) {
    struct stat st;
    const bool missing = fstatat(parent, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    close(parent);
    if (missing) return true;
  } else if (errno == ENOENT) {
    return true;
  }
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
    int at = -1;
    std::string base, why;
    if (!WalkOutput(path, &at, &base, &why)) continue;  // the names check tells
    struct stat st;
    const bool refused = fstatat(at, base.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode) &&
                         faccessat(at, base.c_str(), W_OK, AT_EACCESS) != 0;
    const int err = errno;
    close(at);
    if (!refused) continue;
    fprintf(stderr, "avmhost: cannot write %s: %s\n", path.c_str(), strerror(err));
    return false;
  }
  return true;
}

bool HostOutput_CheckNames(const std::string& dir, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    std::string base, why;
    int at = -1;
    bool ok = WalkOutput(path, &at, &base, &why);
    // A folder on the way that is not there yet is made later (its making
    // tells why it cannot be); only a link that may not be followed is
    // refused here.
    if (!ok && errno != EACCES) continue;
    struct stat st;
    if (ok && fstatat(at, base.c_str(), &st, 0) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
      ok = SpecialUsable(at, base, path, st, &why);
    if (at >= 0) close(at);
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
  errno = 0;
  const bool isCameraFile = fread(&magic, sizeof magic, 1, f) == 1 && magic == kCameraFileMagic;
  int32_t size[2] = {kDefaultQuadW, kDefaultQuadH};
  if (isCameraFile && fseek(f, kQuadSizeOffset, SEEK_SET) == 0 && fread(size, sizeof size, 1, f) != 1) {
    size[0] = kDefaultQuadW;
    size[1] = kDefaultQuadH;
  }
  // A failed read is no short file: said as the read error.
  const int readErr = ferror(f) != 0 ? (errno != 0 ? errno : EIO) : 0;
  fclose(f);
  if (readErr != 0) {
    *why = strerror(readErr);
    return false;
  }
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
  errno = 0;
  const bool read = fread(&magic, sizeof magic, 1, f) == 1 && magic == kCameraFileMagic &&
                    fseek(f, kGroupOffset, SEEK_SET) == 0 && fread(&found, sizeof found, 1, f) == 1;
  const int readErr = ferror(f) != 0 ? (errno != 0 ? errno : EIO) : 0;
  fclose(f);
  if (!read) {
    fprintf(stderr, "avmhost: cannot read the camera file %s: %s\n", cameraFile.c_str(),
            readErr != 0 ? strerror(readErr) : "not a camera parameter file");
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

namespace {

struct StopPipes {
  int in = -1, out = -1;
};
StopPipes g_beforeSpecialOpen, g_afterWalk, g_afterCheck, g_atLastLook;
const char* g_atLastLookOf = nullptr;  // the name stopped at; null: every name
int g_atLastLookSkip = 0;              // looks at it passed before the stop

void Stop(const StopPipes& p) {
  const char byte = 1;
  while (write(p.out, &byte, 1) < 0 && errno == EINTR) {
  }
  char got;
  while (read(p.in, &got, 1) < 0 && errno == EINTR) {
  }
}

void StopBeforeSpecialOpen(int, const char*) { Stop(g_beforeSpecialOpen); }
void StopAfterWalk(int, const char*) { Stop(g_afterWalk); }
void StopAfterFifoCheck() { Stop(g_afterCheck); }
void StopAtLastLook(int, const char* base) {
  if (g_atLastLookOf != nullptr && strcmp(g_atLastLookOf, base) != 0) return;
  if (g_atLastLookSkip-- <= 0) Stop(g_atLastLook);
}

bool StopsNamed(const char* variable, StopPipes* p) {
  const char* fds = getenv(variable);
  return fds != nullptr && sscanf(fds, "%d,%d", &p->in, &p->out) == 2;
}

}  // namespace

void HostFile_StopsForTests() {
  if (StopsNamed("AVMHOST_STOP_BEFORE_SPECIAL_OPEN", &g_beforeSpecialOpen))
    host_placing::NameTrust_BeforeOpenForTests(StopBeforeSpecialOpen);
  if (StopsNamed("AVMHOST_STOP_AFTER_WALK", &g_afterWalk))
    host_placing::NameTrust_AfterWalkForTests(StopAfterWalk);
  if (StopsNamed("AVMHOST_STOP_AFTER_FIFO_CHECK", &g_afterCheck)) g_afterFifoCheck = StopAfterFifoCheck;
  if (StopsNamed("AVMHOST_STOP_AT_LAST_LOOK", &g_atLastLook)) {
    g_atLastLookOf = getenv("AVMHOST_STOP_AT_LAST_LOOK_OF");
    const char* skip = getenv("AVMHOST_STOP_AT_LAST_LOOK_SKIP");
    g_atLastLookSkip = skip != nullptr ? atoi(skip) : 0;
    host_placing::NameTrust_AtLastLookForTests(StopAtLastLook);
  }
}
