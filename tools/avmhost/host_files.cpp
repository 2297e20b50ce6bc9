#include "host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  const std::string probe = dir + "/.avmhost-probe-" + std::to_string(getpid());
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *why = strerror(errno);
    return false;
  }
  close(fd);
  unlink(probe.c_str());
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
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *why = strerror(EISDIR);
    return false;
  }
  // A device or pipe is written as it is, nothing made beside it.
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (access(path.c_str(), W_OK) == 0) return true;
    *why = strerror(errno);
    return false;
  }
  return WritableFolder(ParentOf(path), why);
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
