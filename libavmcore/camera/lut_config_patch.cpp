// In-place patch of a camera parameter file and the pose adjustment it uses.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera/rotation.h"
#include "frame/global_variables.h"
#include "camera/lut_config.h"
#include "frame/log.h"
#include "frame/name_trust.h"
#include "frame/read_open.h"

namespace {

struct FileCloser {
  FILE* f;
  ~FileCloser() {
    if (f) fclose(f);
  }
};

bool ReadExact(FILE* f, void* dst, size_t bytes) { return fread(dst, 1, bytes, f) == bytes; }

long FileSize(FILE* f) {
  if (fseek(f, 0, SEEK_END) != 0) return -1;
  long size = ftell(f);
  if (fseek(f, 0, SEEK_SET) != 0) return -1;
  return size;
}

// The camera file at path opened for reading and writing in place, or null
// with a line and errno set. Its links are followed only where the caller may
// trust them (another user's link in a folder others may write would have a
// file of the caller's elsewhere patched); only a regular file is a camera
// file, so anything else (a FIFO, whose read would wait forever, a device)
// is refused before it is opened, as is a file of the kernel's own file
// systems; only a lease's break is waited for.
FILE* OpenForPatch(const char* path) {
  // Walked a name at a time: a link at any part of the path is judged, and
  // the file is opened in the folder reached, so no part swapped later is
  // followed.
  int dir = -1;
  std::string target, shown, why;
  if (!NameTrust_Walk(AT_FDCWD, path, true, &dir, &target, &shown, &why)) {
    const int err = errno;
    AvmLog("open file failed %s: %s \n", path, err == EACCES ? why.c_str() : strerror(err));
    errno = err;
    return nullptr;
  }
  NameTrust_StopAfterWalk(dir, target);
  // A link put at the name since the walk, at any look, is judged and
  // followed as every link. The name is held, not opened, and opened for
  // its bytes only once the very file held is known regular: a special file
  // put at the name since is never opened.
  int held = -1;
  if (!NameTrust_HoldLast(&dir, &target, &shown, &why, &held)) {
    const int err = errno;
    AvmLog("open file failed %s: %s \n", path,
           err == EACCES || err == EAGAIN ? why.c_str() : strerror(err));
    close(dir);
    errno = err;
    return nullptr;
  }
  int err = held < 0 ? errno : 0;
  struct stat found;
  if (err == 0 && fstat(held, &found) == 0 && S_ISLNK(found.st_mode)) {
    // The kernel's own link (its folder on /proc), to a process's open file:
    // followed by the kernel to the very file it holds.
    close(held);
    held = openat(dir, target.c_str(), O_PATH | O_CLOEXEC);
    err = held < 0 ? errno : 0;
  }
  close(dir);
  struct stat st;
  if (err == 0 && fstat(held, &st) != 0) err = errno;
  if (err == 0 && !S_ISREG(st.st_mode)) {
    AvmLog("ModLUTConfigFile: %s is %s, not a camera parameter file\n", shown.c_str(), NameTrust_Kind(st));
    close(held);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return nullptr;
  }
  // A file of the kernel's own file systems is no camera file, wherever the
  // path led: its reads are made by the kernel (and may block or consume).
  if (const char* fs = err == 0 ? ReadOpen_KernelFileSystem(held) : nullptr) {
    AvmLog("ModLUTConfigFile: %s is a file of the kernel's %s file system, not a data file\n", path, fs);
    close(held);
    errno = EINVAL;
    return nullptr;
  }
  // A regular file's open waits for a lease on it to be broken, as any
  // writer's would (the system bounds that wait).
  const int fd = err != 0 ? -1
                          : open(("/proc/self/fd/" + std::to_string(held)).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (err == 0 && fd < 0) err = errno;
  if (held >= 0) close(held);
  if (fd < 0) {
    // err set
  } else if (FILE* f = fdopen(fd, "rb+")) {
    return f;
  } else {
    err = errno;
  }
  if (fd >= 0) close(fd);
  AvmLog("open file failed %s: %s \n", path, strerror(err));
  errno = err;
  return nullptr;
}

}  // namespace

int ModLUTConfigFileCounts(const char* path, const LutConfigPatch& patch, int n, int m) {
  int32_t frontOverhang = patch.frontOverhang, wheelBase = patch.wheelBase,
          splitLength = patch.splitLength;
  const int mode = patch.mode, resetCentre = patch.resetCentre;
  const float* rotations = patch.rotations;
  const float* positions = patch.positions;
  const float* worldPoints = patch.worldPoints;
  LutConfigLayout lay;
  if (path == nullptr || !LutConfigLayout_Make(n, m, &lay)) return 0;
  if (worldPoints != nullptr && n > kLutConfigPointCapacity) {
    AvmLog("ModLUTConfigFile: %d points per camera do not fit the world-point block\n", n);
    return 0;
  }
  if (mode != 0 && (rotations == nullptr || positions == nullptr)) {
    AvmLog("ModLUTConfigFile: pose change without rotations or positions\n");
    return 0;
  }
  FileCloser fc{OpenForPatch(path)};
  if (fc.f == nullptr) return 0;
  FILE* f = fc.f;
  // Patch only a whole parameter file of this layout: a foreign or short
  // file would be corrupted by writes at computed offsets.
  uint32_t magic = 0;
  long size = FileSize(f);
  if (!ReadExact(f, &magic, 4) || magic != kLutConfigMagic || size < lay.size) {
    AvmLog("ModLUTConfigFile: %s is not a camera parameter file of this layout\n", path);
    return 0;
  }

  // Work out every change before the first write.
  CameraParamSet ps;
  if (mode != 0) {
    int32_t quad[2];
    if (fseek(f, lay.paramSet, SEEK_SET) != 0 || !ReadExact(f, &ps, sizeof ps) ||
        fseek(f, lay.quadWidth, SEEK_SET) != 0 || !ReadExact(f, quad, sizeof quad))
      return 0;
    for (int c = 0; c < 4; ++c) {
      if (mode == 2) {
        RotationVec_ApplyAngles(ps.R[c], rotations + 3 * c, ps.R[c]);
        for (int i = 0; i < 3; ++i) ps.T[c][i] += positions[3 * c + i];
      } else {
        for (int i = 0; i < 3; ++i) {
          ps.R[c][i] = rotations[3 * c + i];
          ps.T[c][i] = positions[3 * c + i];
        }
      }
    }
    if (resetCentre != 0) {
      for (int c = 0; c < 4; ++c) {
        ps.K[c][2] = static_cast<float>(quad[0]) * 0.25f;
        ps.K[c][5] = static_cast<float>(quad[1]) * 0.25f;
      }
    }
  }

  struct Change {
    long off;
    const void* src;
    size_t bytes;
  };
  std::vector<Change> changes;
  if (frontOverhang != -1) changes.push_back({lay.frontOverhang, &frontOverhang, 4});
  if (wheelBase != -1) changes.push_back({lay.wheelBase, &wheelBase, 4});
  if (splitLength != -1) changes.push_back({48, &splitLength, 4});
  if (mode != 0) changes.push_back({lay.paramSet, &ps, sizeof ps});
  if (worldPoints != nullptr) {
    for (int c = 0; c < 4; ++c)
      changes.push_back({lay.worldPoints + 12L * n * c, worldPoints + c * 3 * kLutConfigPointCapacity, 12u * n});
  }
  // A file size limit below a changed word would refuse that write after
  // the ones before it landed: refused whole instead, nothing changed.
  long end = 0;
  for (const Change& c : changes) end = std::max(end, c.off + static_cast<long>(c.bytes));
  rlimit lim;
  if (getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(end) > lim.rlim_cur) {
    AvmLog("ModLUTConfigFile: writing %s failed: %s\n", path, strerror(EFBIG));
    errno = EFBIG;
    return 0;
  }
  bool ok = true;
  for (const Change& c : changes)
    ok = ok && fseek(f, c.off, SEEK_SET) == 0 && fwrite(c.src, 1, c.bytes, f) == c.bytes;
  ok = fflush(f) == 0 && ok;
  ok = fsync(fileno(f)) == 0 && ok;
  if (!ok) {
    AvmLog("ModLUTConfigFile: writing %s failed: %s\n", path, strerror(errno));
    return 0;
  }
  return 1;
}

void RotationVec_ApplyAngles(const float* rvecIn, const float* angles, float* rvecOut) {
  float m1[9], m2[9], m[9];
  float in[3] = {rvecIn[0], rvecIn[1], rvecIn[2]};
  RodriguesArr(in, m1, nullptr);
  // Rz(angles[2]) Ry(angles[1]) Rx(angles[0]).
  const float ordered[3] = {angles[2], angles[0], angles[1]};
  Matrix m2m{3, 3, m2};
  RotationFromAngles(ordered, &m2m);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      m[3 * r + c] = std::fma(m1[3 * r + 2], m2[6 + c], std::fma(m1[3 * r + 1], m2[3 + c], m1[3 * r] * m2[c]));
  Matrix mm{3, 3, m};
  float out[3];
  Matrix om{3, 1, out};
  RotationToAxisAngle(&mm, &om, 0);
  rvecOut[0] = out[0];
  rvecOut[1] = out[1];
  rvecOut[2] = out[2];
}

int ModLUTConfigFile(const char* path, int32_t frontOverhang, int32_t wheelBase, int32_t splitLength,
                     int32_t mode, const float* rotations, const float* positions, const float* worldPoints,
                     int32_t resetCentre) {
  const GlobalVariables& g = gv();
  const LutConfigPatch patch{frontOverhang, wheelBase, splitLength, mode,
                             rotations,     positions, worldPoints, resetCentre};
  return ModLUTConfigFileCounts(path, patch, g.pointsPerCamera, g.maxPoints);
}
