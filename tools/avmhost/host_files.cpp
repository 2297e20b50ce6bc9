#include "host_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The folder a path lies in ("." for a bare name).
std::string ParentOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

// The path with its symbolic links followed, each relative target taken
// from the link's folder; where the chain cannot be followed further it
// stops, and the open that follows reports why.
std::string FollowLinks(const std::string& path) {
  std::string p = path;
  std::vector<char> buf(PATH_MAX + 1);
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    const ssize_t n = readlink(p.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return p;
    const std::string next(buf.data(), static_cast<size_t>(n));
    p = next[0] == '/' ? next : ParentOf(p) + "/" + next;
  }
  return p;
}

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

// Writes in place: a device, a pipe, or a file no path of which is known.
bool WriteInPlace(const std::string& path, const std::vector<uint8_t>& bytes, std::string* why) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return Fail(why, errno);
  const bool ok = WriteAll(fd, bytes.data(), bytes.size());
  const int err = errno;
  if (close(fd) != 0 && ok) return Fail(why, errno);
  return ok ? true : Fail(why, err);
}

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
  const std::string probe = ".avmhost-probe-" + std::to_string(getpid());
  const int fd = openat(folder, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *why = strerror(errno);
    close(folder);
    return false;
  }
  close(fd);
  unlinkat(folder, probe.c_str(), 0);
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

bool HostOutput_FolderUsable(const std::string& dir, std::string* why) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return WritableFolder(dir, why);
  if (errno != ENOENT) {
    *why = strerror(errno);
    return false;
  }
  // Made once the call's inputs are known good.
  return WritableFolder(ParentOf(dir), why);
}

bool HostOutput_FileUsable(const std::string& path, std::string* why) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      *why = strerror(EISDIR);
      return false;
    }
    // A device or pipe is written as it is, nothing made beside it.
    if (!S_ISREG(st.st_mode)) {
      if (access(path.c_str(), W_OK) == 0) return true;
      *why = strerror(errno);
      return false;
    }
  } else if (errno != ENOENT) {
    *why = strerror(errno);  // e.g. a name longer than the file system takes
    return false;
  }
  const std::string target = FollowLinks(path);
  const std::string folder = ParentOf(target);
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

bool HostFile_WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string* why) {
  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return Fail(why, EISDIR);
  // A device or pipe takes the bytes as they come; no file is made.
  if (exists && !S_ISREG(st.st_mode)) return WriteInPlace(path, bytes, why);
  const std::string target = FollowLinks(path);
  struct stat t;
  // Links that name no path of this file (a descriptor's link of a file
  // since removed): only the file itself can take the bytes.
  if (exists && (lstat(target.c_str(), &t) != 0 || t.st_dev != st.st_dev || t.st_ino != st.st_ino))
    return WriteInPlace(path, bytes, why);
  // A short hidden name in the target's folder: any name the file system
  // takes for the picture itself leaves room for it.
  const int folder = OpenFolder(ParentOf(target));
  if (folder < 0) return Fail(why, errno);
  std::string temp;
  int fd = -1;
  for (int k = 0; k < 100 && fd < 0; ++k) {
    temp = ".avmhost-" + std::to_string(getpid()) + "-" + std::to_string(g_tempCount++) + ".tmp";
    fd = openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int err = errno;
    close(folder);
    return Fail(why, err);
  }
  // The new file keeps the earlier one's permissions.
  if (exists) (void)fchmod(fd, st.st_mode & 07777);
  bool ok = WriteAll(fd, bytes.data(), bytes.size());
  int err = errno;
  // On storage before it takes the name: a crash leaves the old file or
  // the new one, never an empty one.
  if (ok && fsync(fd) != 0) {
    ok = false;
    err = errno;
  }
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && renameat(folder, temp.c_str(), folder, BaseOf(target).c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) unlinkat(folder, temp.c_str(), 0);
  close(folder);
  return ok ? true : Fail(why, err);
}

bool HostFile_IsStdout(const std::string& path) {
  struct stat a, b;
  // A device (a terminal, /dev/null) takes the lines and the picture alike.
  return fstat(1, &a) == 0 && !S_ISCHR(a.st_mode) && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

HostStdoutAside::HostStdoutAside(bool on) {
  if (!on) return;
  fflush(stdout);
  saved_ = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (saved_ >= 0) dup2(2, 1);
}

std::string HostStdoutAside::path() const {
  return saved_ < 0 ? "/dev/stdout" : "/proc/self/fd/" + std::to_string(saved_);
}

HostStdoutAside::~HostStdoutAside() {
  if (saved_ < 0) return;
  fflush(stdout);
  dup2(saved_, 1);
  close(saved_);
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
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *why = strerror(errno);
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
  FILE* f = fopen(cameraFile.c_str(), "rb");
  if (f == nullptr) {
    fprintf(stderr, "avmhost: cannot read the camera file %s: %s\n", cameraFile.c_str(), strerror(errno));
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
